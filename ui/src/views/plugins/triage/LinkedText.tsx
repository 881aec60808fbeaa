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

// A person's picture from a service. The page loads no pictures from the network (its
// content policy), so a web address shows the person's initial instead; a picture
// given as data is drawn.
export function Avatar({ src, name, size = 24 }: { src?: string; name?: string; size?: number }) {
  if (src && /^data:image\//.test(src)) {
    return <img className="triage-avatar" src={src} alt="" width={size} height={size} />;
  }
  const initial = Array.from((name ?? '').trim())[0];
  if (!src || !initial) return null;
  return (
    <span className="triage-avatar initial" style={{ width: size, height: size, fontSize: Math.round(size * 0.5) }} aria-hidden>
      {initial}
    </span>
  );
}
