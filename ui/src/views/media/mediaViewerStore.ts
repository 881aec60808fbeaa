// The page-wide image viewer: one per page, opened by any view with a list of pictures.

import { createStore } from 'zustand/vanilla';

export interface GalleryItem {
  name: string;
  src?: string;
}

export const mediaViewerStore = createStore<{ open: boolean; items: GalleryItem[] }>(() => ({ open: false, items: [] }));

export function openMediaViewer(items: GalleryItem[]): void {
  const shown = items.filter((i) => !!i.src);
  if (shown.length > 0) mediaViewerStore.setState({ open: true, items: shown });
}

export const closeMediaViewer = () => mediaViewerStore.setState({ open: false });
