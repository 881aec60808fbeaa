// The page-wide picture viewer over everything else; native web views hide beneath it.

import { useRef } from 'react';
import { useStore } from 'zustand';
import { useOverlay } from '../common/Modal';
import { MediaGallery } from './MediaGallery';
import { closeMediaViewer, mediaViewerStore } from './mediaViewerStore';

// Other views open the viewer through the registry's module.
export { openMediaViewer } from './mediaViewerStore';

export default function MediaViewerOverlay() {
  const { open, items } = useStore(mediaViewerStore);
  const box = useRef<HTMLDivElement>(null);
  useOverlay(open, closeMediaViewer, { box });
  if (!open) return null;
  return (
    <div ref={box} className="media-viewer" tabIndex={-1} onMouseDown={(e) => e.target === e.currentTarget && closeMediaViewer()}>
      <MediaGallery items={items} captureKeys onClose={closeMediaViewer} />
    </div>
  );
}
