// The top bar's button that opens the memory hub.

import { useState } from 'react';
import { trackUiAction } from '../../stores/analytics';
import { IconButton } from '../common/Button';
import { MemoryHubDialog } from './MemoryHub';

export default function MemoryHubButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <IconButton
        className="tb-memory"
        icon="memory"
        title="記憶ハブ — プロジェクト横断の記憶を見る"
        label="記憶ハブ"
        active={open}
        onClick={() => {
          trackUiAction('memory', 'click');
          setOpen(true);
        }}
      />
      {open && <MemoryHubDialog onClose={() => setOpen(false)} />}
    </>
  );
}
