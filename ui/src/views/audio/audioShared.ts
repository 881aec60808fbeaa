// The page's one player and one recorder, shared by the audio tab and the sidebar strip.

import { AudioPlayer } from './audioPlayer';
import { AudioRecorder } from './audioRecorder';

export const audioPlayer = new AudioPlayer(() => import('./toneEngine').then((m) => m.makeToneEngine()));
export const audioRecorder = new AudioRecorder();
