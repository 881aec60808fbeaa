import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import type { PlayerEngine, Voice } from './audioPlayer';
import { openHost, closeHost } from '../../../test/mount';
import { realFiles } from '../../../test/realFiles';

vi.mock('../../bridge/shell', () => shellModule);
vi.mock('../../bridge/fallbacks', async (original) => ({ ...(await original<object>()), isDesktopShell: true }));

// An engine on a clock the test moves; voices record what they were told.
const clock = { now: 0 };
const voices: Array<Voice & { log: string[] }> = [];
const fakeEngine: PlayerEngine = {
  now: () => clock.now,
  resume: async () => {},
  setVolumeDb: () => {},
  decode: async (dataUrl: string) => {
    if (dataUrl === 'data:broken') throw new Error('cannot decode');
    const log: string[] = [];
    const voice = {
      log,
      duration: 60,
      start: (o: number) => void log.push(`start ${o}`),
      stop: () => void log.push('stop'),
      setRate: (r: number) => void log.push(`rate ${r}`),
      setDetune: (c: number) => void log.push(`detune ${c}`),
      setLoop: (on: boolean, s: number, e: number) => void log.push(`loop ${on} ${s} ${e}`),
      dispose: () => void log.push('dispose'),
    };
    voices.push(voice);
    return voice;
  },
};
vi.mock('./audioShared', async () => {
  const { AudioPlayer } = await import('./audioPlayer');
  const { AudioRecorder } = await import('./audioRecorder');
  return { audioPlayer: new AudioPlayer(async () => fakeEngine), audioRecorder: new AudioRecorder() };
});

const rules = await import('./audioRules');
const { AudioPlayer } = await import('./audioPlayer');
const { AudioRecorder } = await import('./audioRecorder');
const { audioPlayer } = await import('./audioShared');
const { SidebarAudioStrip } = await import('./SidebarAudioStrip');

describe('audio rules', () => {
  it('a file without saved values opens with the folder\'s last values and no points', () => {
    const settings = rules.parseSettings(JSON.stringify({ 'a.mp3': { a: 3, b: 9, speed: 90 }, _last: { speed: 80, key: -2, volume: 0.5, loop: true } }));
    expect(rules.settingsFor(settings, 'new.mp3')).toEqual({ a: null, b: null, loop: true, speed: 80, key: -2, volume: 0.5 });
    expect(rules.settingsFor(settings, 'a.mp3')).toMatchObject({ a: 3, b: 9, speed: 90, key: -2 });
    expect(rules.parseSettings('[1]')).toEqual({});
    expect(rules.parseSettings('{')).toEqual({});
  });

  it('remembering a change makes it the folder\'s last values', () => {
    const player = { fileKey: '', a: null, b: null, loop: false, speed: 100, key: 0, volume: 0.7, dur: 0, playing: false };
    const next = rules.remember({}, 'x.wav', { speed: 120 }, player);
    expect(next).toEqual({ 'x.wav': { speed: 120 }, _last: { volume: 0.7, speed: 120, loop: false, key: 0 } });
  });

  it.each([
    ['take.mp3', 'good', 'good.mp3'],
    ['take.mp3', 'good.MP3', 'good.MP3'],
    ['take.mp3', '  ', null],
    ['take.mp3', 'take.mp3', null],
    ['.hidden', 'shown', 'shown'],
  ])('renaming %s to %j gives %j', (from, typed, to) => {
    expect(rules.renamed(from, typed)).toBe(to);
  });

  it('names imports, recordings and times', () => {
    expect(rules.importName('/d/歌 1.mp3')).toBe('__1.mp3');
    expect(rules.recordingName(new Date(2026, 0, 5, 7, 8, 9))).toBe('rec-20260105-070809.wav');
    expect(rules.formatTime(75.9)).toBe('1:15');
    expect(rules.formatTime(-3)).toBe('0:00');
    expect(rules.formatTime(NaN)).toBe('0:00');
  });

  it('a point press: set when unset, cleared only by a second press within 400 ms', () => {
    expect(rules.pointPress(false, 0, 1000)).toBe('set');
    expect(rules.pointPress(true, 1000, 1300)).toBe('clear');
    expect(rules.pointPress(true, 1000, 1500)).toBe('nothing');
  });

  it('steps through tracks with wrapping', () => {
    expect(rules.neighbour(['a', 'b', 'c'], 'c', 1)).toBe('a');
    expect(rules.neighbour(['a', 'b', 'c'], 'a', -1)).toBe('c');
    expect(rules.neighbour(['a'], 'x', 1)).toBeNull();
  });
});

describe('player', () => {
  beforeEach(() => {
    clock.now = 0;
    voices.length = 0;
  });

  it('moves at its speed, folds back inside the loop and stops at the end', async () => {
    const player = new AudioPlayer(async () => fakeEngine);
    await player.load('/f.wav', 'data:', { speed: 50 });
    expect(player.getSnapshot().dur).toBe(60);
    await player.play();
    clock.now = 10;
    expect(player.getPos()).toBe(5);
    player.setSpeed(200);
    expect(player.getSnapshot().speed).toBe(150);
    clock.now = 12;
    expect(player.getPos()).toBe(8);

    player.setA(10);
    player.setB(20);
    expect(player.getSnapshot().loop).toBe(true);
    player.seekTo(5);
    expect(player.getPos()).toBe(10);
    clock.now = 12 + 8; // 12 s of music later
    expect(player.getPos()).toBeCloseTo(12);

    player.setA(null);
    expect(player.getSnapshot()).toMatchObject({ a: null, loop: false });
    player.seekTo(59.99);
    expect(player.reachedEnd()).toBe(true);
    expect(player.getSnapshot().playing).toBe(false);
    expect(player.getPos()).toBe(0);
  });

  it('shifts a loop by its length, capped at the duration', async () => {
    const player = new AudioPlayer(async () => fakeEngine);
    await player.load('/f.wav', 'data:', { a: 10, b: 20, loop: true });
    player.shift(1);
    expect(player.getSnapshot()).toMatchObject({ a: 20, b: 30 });
    expect(player.getPos()).toBe(20);
    player.setA(50);
    player.setB(55);
    player.shift(1);
    expect(player.getSnapshot()).toMatchObject({ a: 55, b: 60 });
    player.shift(-1);
    expect(player.getSnapshot()).toMatchObject({ a: 50, b: 55 });
  });

  it('keeps one loaded file: a second load of it does nothing, unload only of the loaded key', async () => {
    const player = new AudioPlayer(async () => fakeEngine);
    await player.load('/f.wav', 'data:', {});
    await player.load('/f.wav', 'data:', {});
    expect(voices).toHaveLength(1);
    player.unload('/other.wav');
    expect(player.getSnapshot().fileKey).toBe('/f.wav');
    player.rekey('/f.wav', '/g.wav');
    player.unload();
    expect(player.getSnapshot()).toMatchObject({ fileKey: '', playing: false });
    expect(voices[0].log).toContain('dispose');
  });

  it('leaves no file marked as loaded when it cannot be decoded', async () => {
    const player = new AudioPlayer(async () => fakeEngine);
    await player.load('/f.wav', 'data:', {});
    await expect(player.load('/bad.wav', 'data:broken', {})).rejects.toThrow('cannot decode');
    expect(player.getSnapshot()).toMatchObject({ fileKey: '', dur: 0, playing: false });
    await player.play();
    expect(player.getSnapshot().playing).toBe(false);
  });
});

describe('recorder', () => {
  beforeEach(() => fakeShell.reset());

  it('starts the input with its settings and passes a failed save to the caller', async () => {
    fakeShell.answer('audio_input_devices', () => [{ id: 'Mic', label: 'Mic' }]);
    fakeShell.answer('audio_start', ({ bufferFrames }) => ({ sample_rate: 48000, channels: 2, buffer_frames: bufferFrames, device: 'Mic' }));
    fakeShell.answer('audio_rec_stop', () => {
      throw new Error('録音データが空です');
    });
    const rec = new AudioRecorder();
    await rec.setMonitor(true);
    await rec.enable();
    expect(rec.getSnapshot()).toMatchObject({ enabled: true, deviceId: 'Mic', sampleRate: 48000, error: null });
    expect(fakeShell.called('audio_start')).toEqual([{ device: null, bufferFrames: 256 }]);
    expect(fakeShell.called('audio_set_monitor').at(-1)).toEqual({ on: true });
    await rec.setBuffer(1024);
    expect(fakeShell.called('audio_start').at(-1)).toEqual({ device: 'Mic', bufferFrames: 1024 });
    await rec.startRec();
    expect(rec.getSnapshot().recording).toBe(true);
    await expect(rec.stopRec('/p/rec.wav')).rejects.toThrow('録音データが空です');
    expect(rec.getSnapshot().recording).toBe(false);
    await rec.disable();
    expect(rec.getSnapshot()).toMatchObject({ enabled: false, level: 0 });
  });

  it('shows why the input could not start', async () => {
    fakeShell.answer('audio_start', () => {
      throw new Error('入力デバイスがありません');
    });
    const rec = new AudioRecorder();
    await rec.enable();
    expect(rec.getSnapshot()).toMatchObject({ enabled: false, error: '入力デバイスがありません' });
  });
});

describe('sidebar strip', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    fakeShell.reset();
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
    audioPlayer.unload();
  });

  it('shows in the entry of the loaded file\'s session only, and next wraps to the first track', async () => {
    const folder = '/h/korvane/plugins/p/media_audio/t';
    fakeShell.answer('read_dir_files', () => [`${folder}/1.mp3`, `${folder}/2.wav`, `${folder}/notes.txt`, `${folder}/3.ogg`]);
    fakeShell.answer('read_file_data_url', ({ path }) => ({ name: path, mime: 'audio/mpeg', size: 1, data_url: 'data:,' }));
    await act(async () => {
      await audioPlayer.load(`${folder}/3.ogg`, 'data:', {});
      root.render(
        <>
          <div className="mine">
            <SidebarAudioStrip session={{ cwd: '/h/korvane/plugins/p' }} />
          </div>
          <div className="other">
            <SidebarAudioStrip session={{ cwd: '/h/korvane/plugins/pp' }} />
          </div>
        </>,
      );
      await flush(20);
    });
    expect(host.querySelector('.mine .sidebar-audio-name')!.textContent).toContain('3.ogg');
    expect(host.querySelector('.other .sidebar-audio')).toBeNull();
    const next = host.querySelector<HTMLButtonElement>('[title="次の曲"]')!;
    expect(next.disabled).toBe(false);
    await act(async () => {
      next.click();
      await flush(20);
    });
    expect(audioPlayer.getSnapshot()).toMatchObject({ fileKey: `${folder}/1.mp3`, playing: true });
  });

  it('disables previous and next with one track', async () => {
    const folder = '/h/korvane/plugins/p/media_audio/t';
    fakeShell.answer('read_dir_files', () => [`${folder}/only.mp3`]);
    await act(async () => {
      await audioPlayer.load(`${folder}/only.mp3`, 'data:', {});
      root.render(<SidebarAudioStrip session={{ cwd: '/h/korvane/plugins/p' }} />);
      await flush(20);
    });
    expect(host.querySelector<HTMLButtonElement>('[title="前の曲"]')!.disabled).toBe(true);
    expect(host.querySelector<HTMLButtonElement>('[title="次の曲"]')!.disabled).toBe(true);
    act(() => host.querySelector<HTMLButtonElement>('[title="停止"]')!.click());
    expect(host.querySelector('.sidebar-audio')).toBeNull();
  });
});

describe('audio tab', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    fakeShell.reset();
    clock.now = 0;
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
    audioPlayer.unload();
    vi.restoreAllMocks();
  });

  it('sets and clears the loop points as the buttons say, and remembers them per file', async () => {
    const { AudioTab } = await import('./AudioTab');
    const folder = '/h/korvane/plugins/p/media_audio/t';
    fakeShell.answer('read_text_file', () => JSON.stringify({ _last: { speed: 80 } }));
    fakeShell.answer('read_dir_files', () => [`${folder}/take.mp3`, `${folder}/notes.txt`]);
    fakeShell.answer('read_file_data_url', () => ({ name: 'take.mp3', mime: 'audio/mpeg', size: 1, data_url: 'data:,' }));
    let now = 10_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    await act(async () => {
      root.render(<AudioTab session={{ cwd: '/h/korvane/plugins/p' }} pageId="t" />);
      await flush(30);
    });
    expect(audioPlayer.getSnapshot()).toMatchObject({ fileKey: `${folder}/take.mp3`, speed: 80, a: null });
    expect(host.querySelectorAll('.audio-item')).toHaveLength(1);
    const press = (label: string) => act(() => [...host.querySelectorAll('button')].find((b) => b.textContent === label)!.click());

    audioPlayer.seekTo(20);
    press('A点');
    expect(audioPlayer.getSnapshot().a).toBe(20);
    now += 1000;
    press('A点');
    expect(audioPlayer.getSnapshot().a).toBe(20);
    now += 300;
    press('A点');
    expect(audioPlayer.getSnapshot().a).toBeNull();
    now += 1000;
    press('A点');

    audioPlayer.seekTo(10);
    press('B点');
    expect(audioPlayer.getSnapshot()).toMatchObject({ a: 20, b: null, loop: false });
    audioPlayer.seekTo(30);
    press('B点');
    expect(audioPlayer.getSnapshot()).toMatchObject({ a: 20, b: 30, loop: true });

    await act(async () => {
      await new Promise((r) => setTimeout(r, 450));
    });
    const written = fakeShell.called('write_text_file');
    expect(written).toHaveLength(1);
    expect(written[0].path).toBe(`${folder}/settings.json`);
    expect(JSON.parse(written[0].contents)).toEqual({
      'take.mp3': { a: 20, b: 30, loop: true },
      _last: { volume: 1, speed: 80, loop: true, key: 0 },
    });
  });

  it('selects the clicked file and keeps its settings under its name; Escape in the rename field renames nothing', async () => {
    const { AudioTab } = await import('./AudioTab');
    const folder = '/h/korvane/plugins/p/media_audio/t';
    fakeShell.answer('read_text_file', () => '{}');
    fakeShell.answer('read_dir_files', () => [`${folder}/one.mp3`, `${folder}/two.mp3`]);
    // The file's bytes take a while to cross the bridge, so the page draws in between.
    fakeShell.answer('read_file_data_url', () => new Promise((r) => setTimeout(() => r({ name: 'x.mp3', mime: 'audio/mpeg', size: 1, data_url: 'data:,' }), 20)));
    // Waits, drawing between steps, until the file is loaded.
    const loaded = async (name: string) => {
      const ready = () => audioPlayer.getSnapshot().fileKey === `${folder}/${name}` && audioPlayer.getSnapshot().dur > 0;
      for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
      expect(audioPlayer.getSnapshot()).toMatchObject({ fileKey: `${folder}/${name}`, dur: 60 });
    };
    act(() => root.render(<AudioTab session={{ cwd: '/h/korvane/plugins/p' }} pageId="t" />));
    await loaded('one.mp3');
    const items = () => [...host.querySelectorAll('.audio-item')];
    act(() => (items()[1] as HTMLElement).click());
    await loaded('two.mp3');
    expect(items()[1].classList.contains('sel')).toBe(true);
    expect(host.querySelector('.audio-name')!.textContent).toBe('two.mp3');
    const speed = host.querySelector<HTMLInputElement>('input[aria-label="速度"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(speed, '120');
      speed.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 450));
    });
    expect(Object.keys(JSON.parse(fakeShell.called('write_text_file').at(-1)!.contents))).toEqual(['two.mp3', '_last']);

    act(() => (host.querySelector('.audio-name') as HTMLElement).click());
    const field = host.querySelector<HTMLInputElement>('.audio-name-edit')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'renamed');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      // The window's key handling takes the focus from the field before the field sees
      // the key.
      field.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(host.querySelector('.audio-name-edit')).toBeNull();
    expect(fakeShell.called('plugin_rename_file')).toEqual([]);

    act(() => (host.querySelector('.audio-name') as HTMLElement).click());
    const again = host.querySelector<HTMLInputElement>('.audio-name-edit')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(again, 'renamed');
      again.dispatchEvent(new Event('input', { bubbles: true }));
      again.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      again.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(fakeShell.called('plugin_rename_file')).toEqual([{ from: `${folder}/two.mp3`, to: `${folder}/renamed.mp3` }]);
    // The settings saved a pause after the last change are written before the next test.
    await act(() => new Promise((r) => setTimeout(r, 450)));
  });

  it('gives dropped files whose names clean to the same text, or to a file already there, the next free names', async () => {
    const { AudioTab } = await import('./AudioTab');
    const folder = '/h/korvane/plugins/p/media_audio/t';
    fakeShell.answer('read_dir_files', () => [`${folder}/__.mp3`]);
    fakeShell.answer('read_file_data_url', ({ path }) => ({ name: path, mime: 'audio/mpeg', size: 1, data_url: `data:,${encodeURIComponent(path)}` }));
    await act(async () => {
      root.render(<AudioTab session={{ cwd: '/h/korvane/plugins/p' }} pageId="t" />);
      await flush(30);
    });
    const tab = host.querySelector<HTMLElement>('[tabindex]')!;
    tab.getBoundingClientRect = () => ({ left: 0, top: 0, width: 500, height: 500, right: 500, bottom: 500, x: 0, y: 0, toJSON() {} });
    await act(async () => {
      await fakeShell.emit('window://drag-drop', { type: 'drop', paths: ['/d/会議.mp3', '/d/録音.mp3', '/d/a b.mp3', '/d/a_b.mp3'], position: { x: 10, y: 10 } });
      await flush(40);
    });
    expect(fakeShell.called('write_plugin_file_b64').map((c) => [c.path.slice(folder.length + 1), decodeURIComponent(c.data.slice(6))])).toEqual([
      ['__-2.mp3', '/d/会議.mp3'],
      ['__-3.mp3', '/d/録音.mp3'],
      ['a_b.mp3', '/d/a b.mp3'],
      ['a_b-2.mp3', '/d/a_b.mp3'],
    ]);
  });

  it('keeps the entries another program wrote to settings.json after the tab opened', async () => {
    const { AudioTab } = await import('./AudioTab');
    const disk = realFiles();
    try {
      const workspace = disk.workspace('p');
      const folder = `${workspace}/media_audio/t`;
      const settingsFile = `${folder}/settings.json`;
      disk.write(`${folder}/take.mp3`, 'ID3');
      disk.write(settingsFile, JSON.stringify({ _last: { speed: 80 } }));
      fakeShell.answer('read_file_data_url', () => ({ name: 'take.mp3', mime: 'audio/mpeg', size: 3, data_url: 'data:,' }));
      await act(async () => {
        root.render(<AudioTab session={{ cwd: workspace }} pageId="t" />);
        await flush(30);
      });
      expect(audioPlayer.getSnapshot()).toMatchObject({ fileKey: `${folder}/take.mp3`, speed: 80 });

      const written = { 'drill.mp3': { speed: 70 }, _last: { speed: 70 } };
      disk.write(settingsFile, JSON.stringify(written));
      audioPlayer.seekTo(12);
      act(() => [...host.querySelectorAll('button')].find((b) => b.textContent === 'A点')!.click());
      await act(() => new Promise((r) => setTimeout(r, 450)));
      await vi.waitFor(() => expect(JSON.parse(disk.read(settingsFile)!)).toMatchObject({ 'take.mp3': { a: 12 } }));
      expect(JSON.parse(disk.read(settingsFile)!)['drill.mp3']).toEqual({ speed: 70 });
    } finally {
      disk.remove();
    }
  });

  it('never rewrites a settings file that exists but does not parse', async () => {
    const { AudioTab } = await import('./AudioTab');
    const folder = '/h/korvane/plugins/p/media_audio/t';
    fakeShell.answer('read_text_file', () => '{"take.mp3": {"speed": 80}, ');
    fakeShell.answer('read_dir_files', () => [`${folder}/take.mp3`]);
    fakeShell.answer('read_file_data_url', () => ({ name: 'take.mp3', mime: 'audio/mpeg', size: 1, data_url: 'data:,' }));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await act(async () => {
      root.render(<AudioTab session={{ cwd: '/h/korvane/plugins/p' }} pageId="t" />);
      await flush(30);
    });
    act(() => [...host.querySelectorAll('button')].find((b) => b.textContent === 'A点')!.click());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 450));
    });
    expect(fakeShell.called('write_text_file')).toEqual([]);
    expect(warn).toHaveBeenCalled();
  });
});

