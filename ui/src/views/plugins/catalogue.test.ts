import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => shellModule);

const alerts: string[] = [];
vi.mock('../common/dialogs', () => ({ showAlert: async (text: string) => void alerts.push(text) }));

const c = await import('./catalogue');

beforeEach(() => {
  fakeShell.reset();
  alerts.length = 0;
});

describe('the catalogue', () => {
  it('lists the built-in plugins in menu order, each with its own folder and session label', () => {
    const all = c.builtinPlugins();
    expect(all.map((d) => d.id)).toEqual(['plain', 'posthog-daily', 'clickup', 'slack', 'gmail', 'gcal', 'notion', 'notes', 'sp-korvane', 'browser']);
    expect(all[0].workspaceId).toBeUndefined();
    for (const d of all.slice(1)) expect([d.workspaceId, d.sessionLabel]).toEqual([d.id, d.id]);
    expect(JSON.parse(all.find((d) => d.id === 'clickup')!.workspaceData!['settings.json'])).toEqual({ api_key: '', team_id: '', list_filter: '', range_days: 14, max: 25 });
    expect(all.find((d) => d.id === 'notes')!.workspaceData!['state.json']).toBe('{"view":"report"}\n');
  });

  it.each([
    ['', 'plain', '通常'],
    ['plain', 'plain', '通常'],
    ['slack', 'slack', 'Slack'],
    ['weather_dash--v2', 'weather_dash--v2', 'weather dash v2'],
    ['--__', '--__', '--__'],
  ])('finds %j as %s labelled %s', (id, found, label) => {
    const d = c.findPlugin(id);
    expect([d.id, d.label]).toEqual([found, label]);
  });

  it('gives a user plugin its emoji and its folder, and only plugin folders an icon', () => {
    expect(c.findPlugin('weather')).toMatchObject({ icon: '🧩', workspaceId: 'weather', description: 'あなたが作成したプラグイン' });
    expect(c.pluginIconOfPath('/h/korvane/plugins/slack/')).toEqual({ icon: '💬', iconUrl: '/plugin-icons/slack.svg?v=2' });
    expect(c.pluginIconOfPath('/h/korvane/plugins/weather')).toEqual({ icon: '🧩' });
    expect(c.pluginIconOfPath('/h/korvane/plugins/slack/reports')).toBeNull();
  });

  it('makes the files of a new user plugin, its name in the instructions', () => {
    const files = c.userPluginFiles('天気');
    expect(files['CLAUDE.md']).toMatch(/^# 天気 — korvane ユーザー作成プラグイン/);
    expect(files['CLAUDE.md']).not.toContain('__NAME__');
    expect(JSON.parse(files['pages.json'])).toEqual([{ id: 'main', label: 'ホーム', file: 'artifact.html' }]);
    expect(Object.keys(files).sort()).toEqual(
      ['CLAUDE.md', 'README.md', 'artifact.html', 'assistant.json', 'chats.json', 'comments.json', 'label_rules.json', 'memory.md', 'meta.json', 'pages.json', 'settings.json', 'state.json', 'summaries.json', 'summary_rules.json', 'suggest.json'].sort(),
    );
  });
});

describe('installing', () => {
  it('writes the workspace, registers the MCP server only when it is missing, and lists the plugins', async () => {
    let exists = false;
    fakeShell.answer('mcp_server_exists', () => exists);
    fakeShell.answer('plugin_list_installed', () => ['slack']);
    expect(await c.installPlugin('slack')).toEqual(['slack']);
    exists = true;
    await c.installPlugin('slack');
    const ensures = fakeShell.called('plugin_ensure_workspace');
    expect(ensures).toHaveLength(2);
    expect(Object.keys(ensures[0].templates).sort()).toEqual(['CLAUDE.md', 'README.md']);
    expect(ensures[0].data['label_rules.json']).toBe('{}\n');
    expect(fakeShell.called('mcp_add_http')).toEqual([{ name: 'slack', url: 'https://mcp.slack.com/mcp', clientId: null, callbackPort: 3118 }]);
  });

  it('stops at a workspace that fails, and goes on past a registration that fails', async () => {
    fakeShell.answer('plugin_ensure_workspace', () => {
      throw new Error('disk full');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await c.installPlugin('notion')).toBeNull();
    expect(fakeShell.called('mcp_server_exists')).toEqual([]);
    fakeShell.reset();
    fakeShell.answer('mcp_add_http', () => {
      throw new Error('no claude');
    });
    fakeShell.answer('plugin_list_installed', () => ['notion']);
    expect(await c.installPlugin('notion')).toEqual(['notion']);
    expect(error).toHaveBeenCalledWith('[plugin] mcp add failed:', expect.anything());
    error.mockRestore();
    expect(await c.installPlugin('plain')).toBeNull();
  });

  it("rewrites a user plugin's CLAUDE.md under the name in its meta.json", async () => {
    fakeShell.answer('read_text_file', ({ path }) => {
      if (path === '/h/korvane/plugins/w/meta.json') return JSON.stringify({ label: '天気' });
      throw new Error('missing');
    });
    await c.rewriteClaudeMd('w', '/h/korvane/plugins/w');
    const [write] = fakeShell.called('write_text_file');
    expect(write.path).toBe('/h/korvane/plugins/w/CLAUDE.md');
    expect(write.contents).toMatch(/^# 天気 — /);
    expect(write.contents).not.toContain('__NAME__');
  });
});

describe('the memory log', () => {
  const now = new Date(2026, 0, 2, 9, 5);

  it('starts a missing log with its header and adds one dated line', async () => {
    await c.appendPluginMemory('/h/korvane/plugins/p', '  表示は新しい順  ', now);
    expect(fakeShell.called('write_text_file')).toEqual([{ path: '/h/korvane/plugins/p/memory.md', contents: `${c.MEMORY_HEADER}- 2026-01-02 09:05 表示は新しい順\n` }]);
  });

  it('keeps what is there, trailing blanks cut, and writes nothing for a blank text', async () => {
    fakeShell.answer('read_text_file', () => '# 記憶\n\n- a\n\n\n');
    await c.appendPluginMemory('/h/korvane/plugins/p', 'b', now);
    await c.appendPluginMemory('/h/korvane/plugins/p', ' \n ', now);
    expect(fakeShell.called('write_text_file').map((w) => w.contents)).toEqual(['# 記憶\n\n- a\n- 2026-01-02 09:05 b\n']);
  });

  it.each([
    ['another encoding', 'read: stream did not contain valid UTF-8'],
    ['a log over the size limit', 'file too large: 5000000 bytes'],
    ['no permission', 'open: Permission denied (os error 13)'],
  ])('leaves a log it cannot read (%s) as it is and says so once', async (_case, error) => {
    fakeShell.answer('read_text_file', () => {
      throw new Error(error);
    });
    await c.appendPluginMemory('/h/korvane/plugins/unreadable', 'a', now);
    await c.appendPluginMemory('/h/korvane/plugins/unreadable', 'b', now);
    expect(fakeShell.called('write_text_file')).toEqual([]);
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).toContain('/h/korvane/plugins/unreadable/memory.md');
    expect(alerts[0]).toContain(error);
  });

  it('shows a failed write', async () => {
    fakeShell.answer('write_text_file', () => {
      throw new Error('read-only');
    });
    await expect(c.appendPluginMemory('/h/korvane/plugins/readonly', 'x', now)).resolves.toBeUndefined();
    expect(alerts.at(-1)).toMatch(/記録を追加できませんでした[\s\S]*read-only/);
  });
});

describe('the instruction texts', () => {
  const def = (id: string) => c.findPlugin(id);
  const claudeMd = (id: string) => def(id).workspaceTemplates?.['CLAUDE.md'] ?? def(id).workspaceData?.['CLAUDE.md'] ?? '';

  it.each(['posthog-daily', 'clickup', 'slack', 'gmail', 'gcal', 'notion'])('%s states the state file contract and the frame messages', (id) => {
    const text = claudeMd(id);
    expect(text).toContain('🚨 最重要: ユーザーはこのターミナルを見ません');
    expect(text).toContain('loading | setup_needed | report | error');
    expect(text).toContain('korvane:chat-send');
    expect(text).toContain('korvane:ready');
  });

  it('registers Slack by hand exactly as the install does', () => {
    const m = def('slack').mcpServer!;
    expect(claudeMd('slack')).toContain(`--callback-port ${m.callbackPort} -s user slack ${m.url}`);
    expect(claudeMd('notion')).toContain(def('notion').mcpServer!.url);
  });

  it('words the phone set-up for this computer: no macOS tools, Linux firewalls', () => {
    const text = claudeMd('sp-korvane');
    expect(text).not.toMatch(/ipconfig|socketfilterfw|osascript|Mac に/);
    expect(text).toMatch(/ufw status/);
    expect(text).toContain('korvane://connect?host=<採用したIP>&port=<port>&token=<token>');
    for (const step of ['"bridge"', '"fw"', '"ts_mac"', '"ts_ios"', '"sp_app"', '"pair"']) expect(text).toContain(step);
  });

  it('gives the browser plugin its instructions as data, kept when the user edits them', () => {
    expect(def('browser').workspaceTemplates).toBeUndefined();
    expect(claudeMd('browser')).toMatch(/^# ブラウザプラグイン/);
  });
});
