import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => shellModule);

const { pluginSlug, readExportFile, exportPlugin, importPlugin } = await import('./pluginFiles');

beforeEach(() => fakeShell.reset());

describe('plugin slugs', () => {
  it.each([
    ['  My Weather: Dashboard!  ', 'my-weather-dashboard'],
    ['天気ダッシュボード', '天気ダッシュボード'],
    ['Été 2025 — notes', 'été-2025-notes'],
    ['x'.repeat(50), 'x'.repeat(40)],
  ])('%j becomes %j', (name, slug) => {
    expect(pluginSlug(name)).toBe(slug);
  });

  it('gives a name of punctuation alone a random one', () => {
    expect(pluginSlug('!!! ???', () => 0.123456)).toBe('plugin-123456');
  });
});

describe('reading an export file', () => {
  it.each([
    ['not JSON', '{', 'JSON として読めませんでした'],
    ['another format', JSON.stringify({ format: 'other@1', files: {} }), 'korvane プラグインのファイルではありません'],
    ['files not an object', JSON.stringify({ format: 'korvane-plugin@1', files: [] }), 'korvane プラグインのファイルではありません'],
    ['an array', '[]', 'korvane プラグインのファイルではありません'],
  ])('%s is refused', (_, text, error) => {
    expect(() => readExportFile(text)).toThrow(error);
  });

  it('accepts a later version and keeps only text files whose names stay inside', () => {
    const read = readExportFile(
      JSON.stringify({
        format: 'korvane-plugin@7',
        slug: '',
        label: '  ',
        files: { 'CLAUDE.md': 'c', '../evil': 'x', 'a\\b': 'x', '/abs': 'x', 'pages/p.html': 'p', 'n.json': 3 },
      }),
    );
    expect(read).toEqual({ label: 'プラグイン', slugBase: 'プラグイン', files: { 'CLAUDE.md': 'c', 'pages/p.html': 'p' } });
  });
});

describe('export and import', () => {
  it('exports without data only the definition files, and a cancelled save writes nothing', async () => {
    const workspace = '/h/korvane/plugins/weather';
    fakeShell.answer('plugin_workspace_path', () => workspace);
    fakeShell.answer('read_dir', () => [
      { name: 'memory.md', is_dir: false },
      { name: 'state.json', is_dir: false },
      { name: 'meta.json', is_dir: false },
      { name: 'media', is_dir: true },
      { name: '.hidden', is_dir: false },
    ]);
    fakeShell.answer('read_text_file', ({ path }) => (path.endsWith('meta.json') ? '{"label":"天気"}' : 'data'));
    fakeShell.answer('plugin:dialog|save', () => '/out/weather.korvane.json');
    expect(await exportPlugin('weather', false)).toBe(true);
    const [written] = fakeShell.called('write_text_file');
    expect(written.path).toBe('/out/weather.korvane.json');
    const file = JSON.parse(written.contents);
    expect(Object.keys(file)).toEqual(['format', 'slug', 'label', 'includeData', 'exportedAt', 'files']);
    expect(file).toMatchObject({ format: 'korvane-plugin@1', slug: 'weather', label: '天気', includeData: false, files: { 'meta.json': '{"label":"天気"}' } });
    expect(Object.keys(file.files)).toEqual(['meta.json']);
    expect(written.contents.endsWith('}\n')).toBe(true);
    expect(fakeShell.called('plugin:dialog|save')[0]).toMatchObject({ defaultPath: 'weather.korvane.json' });

    fakeShell.calls.length = 0;
    fakeShell.answer('plugin:dialog|save', () => null);
    expect(await exportPlugin('weather', true)).toBe(false);
    expect(fakeShell.called('write_text_file')).toEqual([]);
  });

  it('imports under the first free slug, with fresh data files for what was left out', async () => {
    fakeShell.answer('plugin:dialog|open', () => '/in/w.korvane.json');
    fakeShell.answer('read_text_file', () => JSON.stringify({ format: 'korvane-plugin@1', slug: 'weather', label: '天気', files: { 'CLAUDE.md': 'c' } }));
    fakeShell.answer('plugin_list_installed', () => ['weather', 'weather-2']);
    expect(await importPlugin()).toEqual({ slug: 'weather-3', label: '天気' });
    const [ensure] = fakeShell.called('plugin_ensure_workspace');
    expect(ensure.pluginId).toBe('weather-3');
    expect(ensure.templates).toEqual({ 'CLAUDE.md': 'c' });
    expect(Object.keys(ensure.data)).toEqual(expect.arrayContaining(['meta.json', 'memory.md', 'state.json']));
  });
});
