import tseslint from 'typescript-eslint';
import importPlugin from 'eslint-plugin-import';
export default [
  { ignores: ['dist', 'node_modules'] },
  { files: ['src/**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser },
    plugins: { import: importPlugin },
    settings: { 'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] }, 'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } } },
    rules: { 'import/no-cycle': 'error' } },
];
