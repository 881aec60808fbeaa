// A plugin page of kind "audio": the audio files of media_audio/<page id> in a practice
// player with an A-B loop, speed, key and volume remembered per file, imports by drop,
// renaming, deletion and the recording panel.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { pluginDeleteFile, readDirFiles, readFileDataUrl, renamePluginFile, writePluginFileB64 } from '../../bridge/commands/workspace';
import { readJsonFile, updateJsonFile } from '../../lib/jsonFile';
import { pluginIdOfPath } from '../../lib/launchArgs';
import { alertFailure } from '../alert/alert';
import { showConfirm } from '../common/dialogs';
import { Icon } from '../common/Icon';
import { useFileDropTarget } from '../media/useFileDropTarget';
import { usePaneHeight } from '../media/usePaneHeight';
import type { FileSettings, FolderSettings } from './audioRules';
import {
  AUDIO_FILE,
  asFolderSettings,
  fileName,
  formatTime,
  forget,
  freeFileName,
  importName,
  moveEntry,
  pointPress,
  remember,
  renamed,
  settingsFor,
} from './audioRules';
import { audioPlayer } from './audioShared';
import { RecordingPanel } from './RecordingPanel';
import '../media/media.css';
import './audio.css';

export const audioFolder = (cwd: string, pageId: string) => `${cwd}/media_audio/${pageId}`;
const SAVE_DELAY_MS = 400;

const isTextInput = (el: Element | null) =>
  !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || (el as HTMLElement).isContentEditable);

export function AudioTab({ session, pageId }: { session: { cwd: string }; pageId: string }) {
  const folder = audioFolder(session.cwd, pageId);
  const player = useSyncExternalStore(audioPlayer.subscribe, audioPlayer.getSnapshot);
  const [files, setFiles] = useState<string[]>([]);
  const [selected, setSelected] = useState(-1);
  const [pos, setPos] = useState(0);
  const [importing, setImporting] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  // Whether the rename field still waits for its answer: Escape and a commit close it,
  // so the blur that comes with them commits nothing.
  const renameOpen = useRef(false);
  // The file a click is loading; until it is loaded the selection stays on it.
  const pending = useRef<string | null>(null);
  // The folder's settings as this tab last read or wrote them, with the changes not
  // written yet; what a file opens with.
  const settings = useRef<FolderSettings>({});
  // The changes made since the last write, in order.
  const unsaved = useRef<Array<(s: FolderSettings) => FolderSettings>>([]);
  const saveTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // One write at a time, so that each reads what the one before it wrote.
  const writing = useRef<Promise<void>>(Promise.resolve());
  const presses = useRef({ a: 0, b: 0 });
  const box = useRef<HTMLDivElement>(null);
  const height = usePaneHeight(box);

  const listFiles = useCallback(
    () =>
      readDirFiles(folder).then(
        (all) => (all as string[]).filter((f) => AUDIO_FILE.test(f)),
        () => [] as string[],
      ),
    [folder],
  );
  const reload = useCallback(async () => setFiles(await listFiles()), [listFiles]);

  useEffect(() => {
    let gone = false;
    (async () => {
      settings.current = asFolderSettings(await readJsonFile(`${folder}/settings.json`, {}).catch(() => null)) ?? {};
      const list = await listFiles();
      if (!gone) setFiles(list);
    })();
    return () => {
      gone = true;
    };
  }, [folder, listFiles]);

  const current = selected >= 0 && selected < files.length ? files[selected] : null;
  const loaded = current !== null && player.fileKey === current;

  // settings.json is read fresh before the changes are applied to it, so entries that
  // another program (the agent, another tab) wrote since this tab opened are kept; one
  // that exists but cannot be read or is not an object is never replaced.
  const writeSettings = async () => {
    const changes = unsaved.current.splice(0);
    if (changes.length === 0) return;
    try {
      const written = await updateJsonFile(`${folder}/settings.json`, {}, (current) => {
        const read = asFolderSettings(current);
        if (!read) throw new Error('settings.json: not a JSON object');
        return changes.reduce((s, change) => change(s), read);
      });
      if (written) settings.current = unsaved.current.reduce((s, change) => change(s), written);
    } catch (error) {
      console.warn('[audio] settings.json could not be read; not rewritten', error);
    }
  };
  const saveChange = (change: (s: FolderSettings) => FolderSettings) => {
    settings.current = change(settings.current);
    unsaved.current.push(change);
    clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      writing.current = writing.current.then(writeSettings);
    }, SAVE_DELAY_MS);
  };
  const save = (name: string, change: FileSettings) => {
    const player = audioPlayer.getSnapshot();
    saveChange((s) => remember(s, name, change, player));
  };

  const loadEntry = useCallback(
    async (i: number, list: string[], override?: FileSettings) => {
      setSelected(i);
      const path = list[i];
      if (!path || audioPlayer.getSnapshot().fileKey === path) return;
      pending.current = path;
      try {
        const file = await readFileDataUrl(path);
        await audioPlayer.load(path, file.dataUrl, override ?? settingsFor(settings.current, fileName(path)));
      } catch (error) {
        console.error('[audio] load failed', error);
      } finally {
        if (pending.current === path) pending.current = null;
      }
    },
    [],
  );

  // The selection follows the list and the player, but not while a chosen file loads.
  const loadedKey = player.fileKey;
  useEffect(() => {
    if (files.length === 0) {
      if (selected !== -1) setSelected(-1);
      return;
    }
    if (pending.current !== null && files.includes(pending.current)) return;
    const loadedAt = files.indexOf(loadedKey);
    if (loadedAt >= 0) {
      if (loadedAt !== selected) setSelected(loadedAt);
    } else if (selected >= files.length) setSelected(0);
    else if (selected < 0 && !loadedKey) void loadEntry(0, files);
  }, [files, selected, loadEntry, loadedKey]);

  // The display follows the player on every frame.
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      setPos(audioPlayer.getPos());
      audioPlayer.reachedEnd();
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  const name = current ? fileName(current) : '';
  const shownPos = loaded ? pos : 0;
  const pressA = () => {
    if (!loaded) return;
    const now = Date.now();
    const action = pointPress(player.a !== null, presses.current.a, now);
    presses.current.a = now;
    if (action === 'clear') {
      audioPlayer.setA(null);
      save(name, { a: null, loop: false });
    } else if (action === 'set') {
      const here = audioPlayer.getPos();
      if (player.b !== null && player.b <= here) audioPlayer.setB(null, false);
      audioPlayer.setA(here);
      save(name, { a: here, b: audioPlayer.getSnapshot().b });
    }
  };
  const pressB = () => {
    if (!loaded) return;
    const now = Date.now();
    const action = pointPress(player.b !== null, presses.current.b, now);
    presses.current.b = now;
    if (action === 'clear') {
      audioPlayer.setB(null);
      save(name, { b: null, loop: false });
    } else if (action === 'set') {
      const here = audioPlayer.getPos();
      if (player.a !== null && player.a >= here) return;
      audioPlayer.setB(here, true);
      save(name, { b: here, loop: true });
    }
  };
  const toggleLoop = () => {
    if (!loaded) return;
    audioPlayer.setLoop(!player.loop);
    save(name, { loop: !player.loop });
  };
  const clear = () => {
    if (!loaded) return;
    audioPlayer.clearAB();
    save(name, { a: null, b: null, loop: false });
  };
  const shift = (d: 1 | -1) => {
    if (!loaded) return;
    audioPlayer.shift(d);
    const s = audioPlayer.getSnapshot();
    save(name, { a: s.a, b: s.b });
  };
  const setSpeed = (v: number) => {
    audioPlayer.setSpeed(v);
    if (current) save(name, { speed: audioPlayer.getSnapshot().speed });
  };
  const setKey = (v: number) => {
    audioPlayer.setKey(v);
    if (current) save(name, { key: audioPlayer.getSnapshot().key });
  };
  const setVolume = (v: number) => {
    audioPlayer.setVolume(v);
    if (current) save(name, { volume: audioPlayer.getSnapshot().volume });
  };
  const togglePlay = () => {
    if (!current) return;
    if (!loaded) void loadEntry(selected, files).then(() => void audioPlayer.play());
    else audioPlayer.toggle();
  };

  // Keys reach the tab before other handlers while it holds the focus.
  const keys = useRef<(e: KeyboardEvent) => boolean>(() => false);
  keys.current = (e) => {
    const s = audioPlayer.getSnapshot();
    switch (e.key) {
      case ' ':
        togglePlay();
        return true;
      case 'ArrowRight':
        audioPlayer.seekBy(5);
        return true;
      case 'ArrowLeft':
        audioPlayer.seekBy(-5);
        return true;
      case 'ArrowUp':
        setSpeed(s.speed + 5);
        return true;
      case 'ArrowDown':
        setSpeed(s.speed - 5);
        return true;
      case ',':
        pressA();
        return true;
      case '.':
        pressB();
        return true;
      case 'l':
      case 'L':
        toggleLoop();
        return true;
      case ']':
        shift(1);
        return true;
      case '[':
        shift(-1);
        return true;
      case 'z':
      case 'Z':
        setKey(s.key - 1);
        return true;
      case 'x':
      case 'X':
        setKey(s.key + 1);
        return true;
      default:
        return false;
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = box.current;
      const focused = document.activeElement;
      if (!el || !focused || !el.contains(focused) || isTextInput(focused) || e.ctrlKey || e.altKey || e.metaKey) return;
      if (keys.current(e)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // The tab takes the focus when shown, unless a text field has it.
  useEffect(() => {
    const focus = () => {
      if (!isTextInput(document.activeElement)) box.current?.focus({ preventScroll: true });
    };
    focus();
    const timer = setTimeout(focus, 80);
    window.addEventListener('focus', focus);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', focus);
    };
  }, []);

  const drag = useFileDropTarget(box, (paths) => {
    const audio = paths.filter((p) => AUDIO_FILE.test(p));
    if (audio.length === 0) return;
    setImporting(true);
    (async () => {
      const taken = new Set((await listFiles()).map(fileName));
      for (const path of audio) {
        const name = freeFileName(importName(path), taken);
        try {
          const file = await readFileDataUrl(path);
          await writePluginFileB64(`${folder}/${name}`, file.dataUrl);
          taken.add(name);
        } catch (error) {
          console.error('[audio] import skip', path, error);
        }
      }
    })().finally(() => {
      setImporting(false);
      void reload();
    });
  });

  const remove = async (path: string, i: number) => {
    const n = fileName(path);
    if (!(await showConfirm(`「${n}」を保存データごと削除しますか？`))) return;
    const pluginId = pluginIdOfPath(session.cwd);
    if (pluginId) await pluginDeleteFile(pluginId, `media_audio/${pageId}/${n}`).catch((e) => console.error('[audio] delete failed', e));
    saveChange((s) => forget(s, n));
    audioPlayer.unload(path);
    if (i === selected) setSelected(-1);
    await reload();
  };

  const commitRename = async (typed: string) => {
    if (!renameOpen.current) return;
    renameOpen.current = false;
    setEditing(null);
    if (!current) return;
    const next = renamed(name, typed);
    if (!next) return;
    const to = `${folder}/${next}`;
    try {
      await renamePluginFile(current, to);
    } catch (error) {
      alertFailure('リネームに失敗しました', error);
      return;
    }
    saveChange((s) => moveEntry(s, name, next));
    audioPlayer.rekey(current, to);
    const list = await listFiles();
    setFiles(list);
    setSelected(Math.max(0, list.indexOf(to)));
  };

  const onSaved = async (path: string) => {
    const list = await listFiles();
    setFiles(list);
    const at = list.indexOf(path);
    if (at >= 0) await loadEntry(at, list, { a: null, b: null, loop: false, speed: 100, key: 0, volume: audioPlayer.getSnapshot().volume });
  };

  const dur = loaded ? player.dur : 0;
  const frac = (t: number) => (dur > 0 ? `${Math.min(1, Math.max(0, t / dur)) * 100}%` : '0%');
  const a = loaded ? player.a : null;
  const b = loaded ? player.b : null;
  const playing = loaded && player.playing;

  return (
    <div
      ref={box}
      className={`audio-tab${drag ? ' drag' : ''}`}
      style={{ height }}
      tabIndex={-1}
      onMouseDown={(e) => !isTextInput(e.target as Element) && box.current?.focus({ preventScroll: true })}
    >
      <RecordingPanel folder={folder} onSaved={(p) => void onSaved(p)} />
      {current ? (
        <div className="audio-player">
          {editing !== null ? (
            <input
              className="audio-name-edit"
              data-own-escape
              autoFocus
              value={editing}
              onChange={(e) => setEditing(e.target.value)}
              // Leaving the field commits, a moment later: the window's key handling takes
              // the focus from a field on Escape before the field itself sees the key.
              onBlur={() => void setTimeout(() => void commitRename(editing), 0)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) void commitRename(editing);
                else if (e.key === 'Escape') {
                  // Claimed, so the window does not take the focus away (which would commit).
                  e.preventDefault();
                  renameOpen.current = false;
                  setEditing(null);
                }
              }}
            />
          ) : (
            <div
              className="audio-name"
              title={`${name}（クリックで名前を変更）`}
              onClick={() => {
                renameOpen.current = true;
                setEditing(name);
              }}
            >
              {name}
            </div>
          )}
          <div className="audio-row">
            <button type="button" className="audio-play" title="再生/一時停止 (Space)" onClick={togglePlay}>
              {playing ? '❚❚' : '▶'}
            </button>
            <span className="audio-time">{formatTime(shownPos)}</span>
            <div
              className="audio-bar"
              onClick={(e) => {
                if (!loaded || dur <= 0) return;
                const r = e.currentTarget.getBoundingClientRect();
                audioPlayer.seekTo(((e.clientX - r.left) / r.width) * dur);
              }}
            >
              <div className="audio-track" />
              <div className="audio-fill" style={{ width: frac(shownPos) }} />
              {a !== null && b !== null && b > a && <div className="audio-loopzone" style={{ left: frac(a), width: `calc(${frac(b)} - ${frac(a)})` }} />}
              {a !== null && <div className="audio-mk a" style={{ left: frac(a) }} />}
              {b !== null && <div className="audio-mk b" style={{ left: frac(b) }} />}
              <div className="audio-head" style={{ left: frac(shownPos) }} />
            </div>
            <span className="audio-time">{formatTime(dur)}</span>
          </div>
          <div className="audio-controls">
            <div className="audio-seg">
              <span className="audio-seg-label">A-B</span>
              <button type="button" className="audio-btn" onClick={pressA}>
                A点
              </button>
              <span className="audio-pt">{a === null ? '--:--' : formatTime(a)}</span>
              <button type="button" className="audio-btn" onClick={pressB}>
                B点
              </button>
              <span className="audio-pt">{b === null ? '--:--' : formatTime(b)}</span>
              <button type="button" className={`audio-btn${loaded && player.loop ? ' on' : ''}`} onClick={toggleLoop}>
                ⟲ ループ
              </button>
              <button type="button" className="audio-btn" onClick={clear}>
                解除
              </button>
            </div>
            <div className="audio-seg">
              <span className="audio-seg-label">速度</span>
              <input type="range" min={50} max={150} step={5} value={player.speed} aria-label="速度" onChange={(e) => setSpeed(Number(e.target.value))} />
              <span className="audio-val">{player.speed}%</span>
            </div>
            <div className="audio-seg">
              <span className="audio-seg-label">キー</span>
              <button type="button" className="audio-btn" title="半音下げ (z)" onClick={() => setKey(player.key - 1)}>
                ♭
              </button>
              <span className="audio-val">{player.key > 0 ? `+${player.key}` : player.key}</span>
              <button type="button" className="audio-btn" title="半音上げ (x)" onClick={() => setKey(player.key + 1)}>
                ♯
              </button>
              {player.key !== 0 && (
                <button type="button" className="audio-btn" title="キーを戻す" onClick={() => setKey(0)}>
                  0
                </button>
              )}
            </div>
            <div className="audio-seg">
              <span className="audio-seg-label">音量</span>
              <input type="range" min={0} max={100} step={1} value={Math.round(player.volume * 100)} aria-label="音量" onChange={(e) => setVolume(Number(e.target.value) / 100)} />
              <span className="audio-val">{Math.round(player.volume * 100)}%</span>
            </div>
          </div>
          <div className="audio-hint">Space:再生 / ←→:5秒 / [ ]:区間移動 / ↑↓:速度 / z x:キー / ,:A .:B / L:ループ</div>
        </div>
      ) : (
        <div className="mvt-empty">
          <Icon name="music" size={40} />
          <div className="mvt-empty-t">音声ファイル (MP3/WAV…) をここにドロップ</div>
          <div className="mvt-empty-s">A-Bループ・速度・キー・音量をファイルごとに記憶</div>
        </div>
      )}
      <div className="audio-list">
        {files.map((f, i) => {
          const isPlaying = player.fileKey === f && player.playing;
          return (
            <div key={f} className={`audio-item${i === selected ? ' sel' : ''}${isPlaying ? ' playing' : ''}`} onClick={() => void loadEntry(i, files)}>
              <span className="audio-item-name">
                {i + 1}. {fileName(f)}
              </span>
              {isPlaying && <span title="再生中">♪</span>}
              <button
                type="button"
                className="audio-item-del"
                title="削除"
                onClick={(e) => {
                  e.stopPropagation();
                  void remove(f, i);
                }}
              >
                ✕
              </button>
            </div>
          );
        })}
      </div>
      {importing && <div className="audio-importing">取り込み中…</div>}
      {drag && <div className="mvt-drop">音声をドロップして追加</div>}
    </div>
  );
}
