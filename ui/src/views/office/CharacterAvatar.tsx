// A character's picture for a state on its accent colour; the face emoji stands in where
// no picture can be drawn (none given, or it fails to load).

import { useState } from 'react';
import { pictureFor, type Character } from '../../lib/characters';
import './office-characters.css';

interface AvatarProps {
  character: Pick<Character, 'name' | 'color' | 'working' | 'resting'>;
  working: boolean;
  face?: string;
  size?: number;
  className?: string;
}

export function CharacterAvatar({ character, working, face = '🤖', size = 48, className }: AvatarProps) {
  const src = pictureFor(character, working);
  const [failed, setFailed] = useState<string | null>(null);
  const showPicture = src !== '' && failed !== src;
  return (
    <span
      className={`char-avatar${working ? ' is-working' : ' is-resting'}${className ? ` ${className}` : ''}`}
      style={{ '--char-color': character.color, width: size, height: size } as React.CSSProperties}
    >
      {showPicture ? (
        <img src={src} alt={character.name} width={size} height={size} draggable={false} onError={() => setFailed(src)} />
      ) : (
        <span className="char-face" role="img" aria-label={character.name} style={{ fontSize: Math.round(size * 0.55) }}>
          {face}
        </span>
      )}
    </span>
  );
}
