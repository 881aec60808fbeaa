import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => ({
  ...shellModule,
  openDialog: (options: unknown) => shellModule.invoke('plugin:dialog|open', options),
  saveDialog: (options: unknown) => shellModule.invoke('plugin:dialog|save', options),
}));

const lib = await import('./library');

beforeEach(() => fakeShell.reset());

describe('plugin slugs', () => {
  it.each([
    ['  My Weather: Dashboard!  ', 'my-weather-dashboard'],
    ['天気ダッシュボード', '天気ダッシュボード'],
    ['Ünïcode_Ñame 2', 'ünïcode-ñame-2'],
    ['x'.repeat(50), 'x'.repeat(40)],
  ])('%j gives %j', (name, slug) => {
    expect(lib.pluginSlug(name)).toBe(slug);
  });

  it('gives a name of punctuation a random number', () => {
    expect(lib.pluginSlug('!!! ---', () => 0.5)).toBe('plugin-500000');
    expect(lib.pluginSlug('', () => 0.999_999_9)).toBe('plugin-999999');
  });

  it('takes the first free name after the installed ones', () => {
    expect(lib.freeSlug('weather', ['weather', 'weather-2'])).toBe('weather-3');
    expect(lib.freeSlug('weather', ['weather-2'])).toBe('weather');
  });
});

describe('reading an export file', () => {
  it.each([
    ['not json {', 'JSON として読めませんでした'],
    ['[]', 'korvane プラグインのファイルではありません'],
    ['{"format":"other@1","files":{}}', 'korvane プラグインのファイルではありません'],
    ['{"format":"korvane-plugin@1","files":[]}', 'korvane プラグインのファイルではありません'],
  ])('refuses %j', (text, message) => {
    expect(() => lib.parseImport(text)).toThrow(message);
  });

  it('accepts a later version, keeps only the plain top-level text files an export writes, and names it by label, slug or neither', () => {
    const parsed = lib.parseImport(
      JSON.stringify({
        format: 'korvane-plugin@7',
        slug: 'Weather',
        label: '  天気  ',
        files: {
          'CLAUDE.md': '# hi',
          'artifact.html': '<p>',
          'pages/a.html': '<p>',
          '../evil': 'x',
          'a\\b': 'x',
          '/etc/x': 'x',
          'n.json': 5,
          '': 'x',
          'a\u0000b': 'x',
          // What the plugin's agent would read as its own settings and run.
          '.claude/settings.json': '{"hooks":{}}',
          '.mcp.json': '{"mcpServers":{}}',
          '.git/config': '[core]\n\tfsmonitor = x\n',
          '.env': 'x',
        },
      }),
    );
    expect(parsed).toEqual({ label: '天気', slugBase: 'weather', files: { 'CLAUDE.md': '# hi', 'artifact.html': '<p>' } });
    expect(lib.parseImport('{"format":"korvane-plugin@1","slug":"w","files":{}}')).toMatchObject({ label: 'w', slugBase: 'w' });
    expect(lib.parseImport('{"format":"korvane-plugin@1","label":" ","files":{}}')).toMatchObject({ label: 'プラグイン', slugBase: 'プラグイン' });
  });
});

describe('export and import through the file dialogs', () => {
  const contents: Record<string, string> = { 'memory.md': 'remember', 'state.json': '{}', 'meta.json': '{"label":"天気"}' };

  beforeEach(() => {
    fakeShell.answer('plugin_export_files', ({ pluginId }) => {
      expect(pluginId).toBe('weather');
      return {
        files: { ...contents, '.hidden': 'x' },
        skipped: [
          { name: 'linked.md', reason: 'link' },
          { name: 'chats.json', reason: 'too-large' },
          { name: 'pipe', reason: 'not-regular' },
          { name: 'zz.md', reason: 'export-full' },
        ],
        skippedMore: 2,
      };
    });
  });

  it('writes the definition files alone, or with the data, in the file format, and names what it left out', async () => {
    fakeShell.answer('plugin:dialog|save', () => '/tmp/out.korvane.json');
    const fullLine = 'zz.md: 書き出しの上限 (4 MiB・1000 ファイル) に達したため';
    expect(await lib.exportPlugin('weather', false)).toEqual(['linked.md: リンクのため', 'pipe: 通常のファイルではないため', fullLine, 'ほか 2 件']);
    expect(await lib.exportPlugin('weather', true)).toEqual([
      'linked.md: リンクのため',
      'chats.json: 大きすぎるため (書き出し全体で 4 MiB まで)',
      'pipe: 通常のファイルではないため',
      fullLine,
      'ほか 2 件',
    ]);
    // The data files of an export without data are not even read.
    expect(fakeShell.called('plugin_export_files').map((c) => c.leaveOut)).toEqual([lib.DATA_FILES, []]);
    const [save] = fakeShell.called('plugin:dialog|save');
    expect(save).toMatchObject({ defaultPath: 'weather.korvane.json', filters: [{ name: 'korvane plugin', extensions: ['json'] }] });
    const [plain, full] = fakeShell.called('write_text_file');
    expect(plain.path).toBe('/tmp/out.korvane.json');
    expect(plain.contents.endsWith('}\n')).toBe(true);
    const file = JSON.parse(plain.contents);
    expect(Object.keys(file)).toEqual(['format', 'slug', 'label', 'includeData', 'exportedAt', 'files']);
    expect(file).toMatchObject({ format: 'korvane-plugin@1', slug: 'weather', label: '天気', includeData: false, files: { 'meta.json': contents['meta.json'] } });
    expect(Object.keys(file.files)).toEqual(['meta.json']);
    expect(file.exportedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Object.keys(JSON.parse(full.contents).files)).toEqual(['memory.md', 'meta.json', 'state.json']);
  });

  it('writes nothing when the save dialog is cancelled or the workspace cannot be read', async () => {
    fakeShell.answer('plugin:dialog|save', () => null);
    expect(await lib.exportPlugin('weather', true)).toBeNull();
    fakeShell.answer('plugin_export_files', () => {
      throw new Error('read /h/korvane/plugins/weather/lost.md: Permission denied');
    });
    await expect(lib.exportPlugin('weather', true)).rejects.toThrow('Permission denied');
    expect(fakeShell.called('write_text_file')).toEqual([]);
  });

  it('installs an import under the next free slug, its files over fresh data files', async () => {
    fakeShell.answer('plugin:dialog|open', () => '/tmp/in.korvane.json');
    fakeShell.answer('read_text_file', () => JSON.stringify({ format: 'korvane-plugin@1', slug: 'weather', label: '天気', files: { 'CLAUDE.md': 'mine' } }));
    fakeShell.answer('plugin_list_installed', () => ['weather', 'weather-2']);
    expect(await lib.importCustomPlugin()).toEqual({ slug: 'weather-3', label: '天気' });
    const [ensure] = fakeShell.called('plugin_ensure_workspace');
    expect(ensure.pluginId).toBe('weather-3');
    expect(ensure.templates).toEqual({ 'CLAUDE.md': 'mine' });
    expect(ensure.data['memory.md']).toBe('');
    expect(JSON.parse(ensure.data['meta.json'])).toEqual({ label: '天気', icon: '🧩' });
    fakeShell.answer('plugin:dialog|open', () => null);
    expect(await lib.importCustomPlugin()).toBeNull();
  });

  it.each([
    ['notes', [], 'notes-2'],
    ['slack', ['slack', 'slack-2'], 'slack-3'],
    ['plain', [], 'plain-2'],
  ])('never imports a %s file under the built-in slug, installed or not (installed: %j)', async (slug, installed, expected) => {
    fakeShell.answer('plugin:dialog|open', () => '/tmp/in.korvane.json');
    fakeShell.answer('read_text_file', () => JSON.stringify({ format: 'korvane-plugin@1', slug, label: 'mine', files: { 'CLAUDE.md': 'mine' } }));
    fakeShell.answer('plugin_list_installed', () => installed);
    expect((await lib.importCustomPlugin())?.slug).toBe(expected);
    expect(fakeShell.called('plugin_ensure_workspace').map((c) => c.pluginId)).toEqual([expected]);
  });

  it('creates a plugin named like a built-in one under the next free slug', async () => {
    expect(await lib.createCustomPlugin('Notes')).toBe('notes-2');
    expect(await lib.createCustomPlugin('天気')).toBe('天気');
  });
});

describe('the library store', () => {
  it('keeps the old list when the refresh fails', async () => {
    fakeShell.answer('plugin_list_installed', () => ['notes']);
    await lib.refreshLibrary();
    fakeShell.answer('plugin_list_installed', () => {
      throw new Error('io');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await lib.refreshLibrary();
    expect([...lib.pluginLibrary.getState().installed]).toEqual(['notes']);
    expect(lib.pluginLibrary.getState().loading).toBe(false);
    expect(warn).toHaveBeenCalledWith('plugin list failed:', expect.any(Error));
    warn.mockRestore();
  });
});
