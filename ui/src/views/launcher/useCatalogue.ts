// The plugin catalogue for the launcher's views, in a chunk of its own, loaded when a
// view that lists plugins first shows.

import { useEffect, useState } from 'react';

export type Catalogue = typeof import('../plugins/catalogue');

export function useCatalogue(): Catalogue | null {
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  useEffect(() => {
    let alive = true;
    import('../plugins/catalogue').then(
      (c) => alive && setCatalogue(c),
      (error) => console.warn('[plugin] catalogue failed to load', error),
    );
    return () => {
      alive = false;
    };
  }, []);
  return catalogue;
}
