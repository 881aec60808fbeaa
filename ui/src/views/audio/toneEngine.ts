// The player's engine on the audio library: a granular player per file, one volume stage
// to the output. Loaded on demand, so the library is a chunk of its own.

import * as Tone from 'tone';
import type { PlayerEngine, Voice } from './audioPlayer';

// The page's policy keeps fetch away from data addresses, so the bytes are decoded here.
function dataUrlBytes(dataUrl: string): ArrayBuffer {
  const text = atob(dataUrl.slice(dataUrl.indexOf(',') + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

const decodeDataUrl = (dataUrl: string): Promise<AudioBuffer> => Tone.getContext().decodeAudioData(dataUrlBytes(dataUrl));

export function makeToneEngine(): PlayerEngine {
  const volume = new Tone.Volume(0).toDestination();
  return {
    now: () => Tone.getContext().currentTime,
    resume: () => Tone.start(),
    setVolumeDb: (db) => {
      volume.volume.value = db;
    },
    async decode(dataUrl): Promise<Voice> {
      const buffer = await decodeDataUrl(dataUrl);
      const player = new Tone.GrainPlayer(new Tone.ToneAudioBuffer(buffer)).connect(volume);
      let started = false;
      return {
        duration: buffer.duration,
        start(offset) {
          player.start(undefined, offset);
          started = true;
        },
        stop() {
          if (started) player.stop();
          started = false;
        },
        setRate: (rate) => void (player.playbackRate = rate),
        setDetune: (cents) => void (player.detune = cents),
        setLoop(on, start, end) {
          player.loopStart = start;
          player.loopEnd = end;
          player.loop = on;
        },
        dispose: () => void player.dispose(),
      };
    },
  };
}
