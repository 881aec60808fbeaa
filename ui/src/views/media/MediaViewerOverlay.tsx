// The page-wide picture viewer over everything else; native web views hide beneath it.

import { useStore } from 'zustand';
import { useOverlay } from '../common/Modal';
import { MediaGallery } from './MediaGallery';
import { closeMediaViewer, mediaViewerStore } from './mediaViewerStore';

// Other views open the viewer through the registry's module.
export { openMediaViewer } from './mediaViewerStore';

export default function MediaViewerOverlay() {
  const { open, items } = useStore(mediaViewerStore);
  useOverlay(open, closeMediaViewer);
  if (!open) return null;
  return (
    <div className="media-viewer" onMouseDown={(e) => e.target === e.currentTarget && closeMediaViewer()}>
      <MediaGallery items={items} captureKeys onClose={closeMediaViewer} />
    </div>
  );
}
