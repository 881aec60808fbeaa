// Text from outside services and agents, drawn as text: only its web addresses become
// links (opened in the user's browser by the page's link handler), nothing is markup.

import { linkPieces } from './rules';

export function LinkedText({ text, className }: { text: string; className?: string }) {
  return (
    <span className={className}>
      {linkPieces(text).map((piece, i) =>
        'url' in piece ? (
          <a key={i} href={piece.url} target="_blank" rel="noopener noreferrer">
            {piece.url}
          </a>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </span>
  );
}

// A person's picture from a service: only web and data addresses are loaded.
export function Avatar({ src, size = 24 }: { src?: string; size?: number }) {
  if (!src || !/^(https?:|data:image\/)/.test(src)) return null;
  return <img className="triage-avatar" src={src} alt="" width={size} height={size} referrerPolicy="no-referrer" loading="lazy" />;
}
