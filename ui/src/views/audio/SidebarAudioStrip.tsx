// A compact control strip in a plugin session's sidebar entry while the page's player
// holds a file of that session's media_audio folder.

import { useEffect, useState, useSyncExternalStore } from 'react';
import { readDirFiles, readFileDataUrl, readTextFile } from '../../bridge/commands/workspace';
import { AUDIO_FILE, fileName, folderOf, formatTime, neighbour, parseSettings, settingsFor } from './audioRules';
import { audioPlayer } from './audioShared';
import './audio.css';

export const stripShows = (fileKey: string, cwd: string) => fileKey.startsWith(`${cwd}/media_audio/`);

export async function loadTrack(path: string): Promise<void> {
  try {
    const settings = parseSettings(await readTextFile(`${folderOf(path)}/settings.json`).catch(() => null));
    const file = await readFileDataUrl(path);
    await audioPlayer.load(path, file.dataUrl, settingsFor(settings, fileName(path)));
    await audioPlayer.play();
  } catch (error) {
    console.error('[sidebar-audio] load failed', error);
  }
}

const stop = (e: React.SyntheticEvent) => e.stopPropagation();

export function SidebarAudioStrip({ session }: { session: { cwd: string } }) {
  const player = useSyncExternalStore(audioPlayer.subscribe, audioPlayer.getSnapshot);
  const shown = stripShows(player.fileKey, session.cwd);
  const [tracks, setTracks] = useState<string[]>([]);
  const [pos, setPos] = useState(0);

  useEffect(() => {
    if (!shown) return;
    let gone = false;
    readDirFiles(folderOf(player.fileKey)).then(
      (all) => !gone && setTracks((all as string[]).filter((f) => AUDIO_FILE.test(f))),
      () => !gone && setTracks([]),
    );
    return () => {
      gone = true;
    };
  }, [shown, player.fileKey]);

  useEffect(() => {
    if (!shown) return;
    let frame = 0;
    const tick = () => {
      setPos(audioPlayer.getPos());
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [shown]);

  if (!shown) return null;
  const { dur, a, b } = player;
  const frac = (t: number) => `${dur > 0 ? Math.min(1, Math.max(0, t / dur)) * 100 : 0}%`;
  const step = (dir: 1 | -1) => {
    const next = neighbour(tracks, player.fileKey, dir);
    if (next) void loadTrack(next);
  };
  const name = fileName(player.fileKey);
  return (
    <div className="sidebar-audio" onClick={stop} onMouseDown={stop} onPointerDown={stop}>
      <div className="sidebar-audio-top">
        <span className="sidebar-audio-name" title={name}>
          ♪ {name}
        </span>
        <span className="sidebar-audio-ctrls">
          <button type="button" className="sidebar-audio-btn" title="前の曲" disabled={tracks.length < 2} onClick={() => step(-1)}>
            ⏮
          </button>
          <button type="button" className="sidebar-audio-btn primary" title={player.playing ? '一時停止' : '再生'} onClick={audioPlayer.toggle}>
            {player.playing ? '❚❚' : '▶'}
          </button>
          <button type="button" className="sidebar-audio-btn" title="停止" onClick={() => audioPlayer.unload()}>
            ■
          </button>
          <button type="button" className="sidebar-audio-btn" title="次の曲" disabled={tracks.length < 2} onClick={() => step(1)}>
            ⏭
          </button>
        </span>
      </div>
      <div className="sidebar-audio-seek">
        <span>{formatTime(pos)}</span>
        <div
          className="sidebar-audio-bar"
          onClick={(e) => {
            if (!(dur > 0)) return;
            const r = e.currentTarget.getBoundingClientRect();
            audioPlayer.seekTo(Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) * dur);
          }}
        >
          <div className="sidebar-audio-fill" style={{ width: dur > 0 ? frac(pos) : '0%' }} />
          {a !== null && b !== null && b > a && dur > 0 && <div className="sidebar-audio-loop" style={{ left: frac(a), width: `calc(${frac(b)} - ${frac(a)})` }} />}
          {a !== null && <div className="sidebar-audio-mk" style={{ left: frac(a) }} />}
          {b !== null && <div className="sidebar-audio-mk" style={{ left: frac(b) }} />}
          <div className="sidebar-audio-head" style={{ left: frac(pos) }} />
        </div>
        <span>{formatTime(dur)}</span>
      </div>
    </div>
  );
}
