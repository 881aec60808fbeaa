// The interface's lint: TypeScript's recommended rules, React's hook rules, and the
// layers of the page: no import circles (dynamic imports count) and no import upwards,
// bridge < lib < stores < views/common < views/<area> < App.
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  {
    files: ['src/**/*.{ts,tsx}', 'test/**/*.ts'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks, import: importPlugin },
    settings: {
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
    },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Records from the back end are loosely typed until their types are generated.
      '@typescript-eslint/no-explicit-any': 'off',
      // Terminal text is matched for its control characters on purpose.
      'no-control-regex': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'import/no-cycle': 'error',
      'import/no-restricted-paths': [
        'error',
        {
          zones: [
            { target: './src/bridge', from: ['./src/lib', './src/stores', './src/views', './src/App.tsx'] },
            { target: './src/lib', from: ['./src/stores', './src/views', './src/App.tsx'] },
            { target: './src/stores', from: ['./src/views', './src/App.tsx'] },
            { target: './src/views/common', from: ['./src/views', './src/App.tsx'], except: ['./common'] },
          ],
        },
      ],
    },
  },
  // A test may reach into the layer above to build its fixture.
  { files: ['src/**/*.test.{ts,tsx}'], rules: { 'import/no-restricted-paths': 'off' } },
);
