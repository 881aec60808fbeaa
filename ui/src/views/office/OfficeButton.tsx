// The header's office button: opens the office over the whole window and closes it.

import { useState } from 'react';
import { createPortal } from 'react-dom';
import { trackUiAction } from '../../stores/analytics';
import { IconButton } from '../common/Button';
import { OfficeView } from './OfficeView';

export default function OfficeButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <IconButton
        className="tb-office"
        icon="globe"
        label="バーチャルオフィス"
        title={open ? 'バーチャルオフィスを閉じる' : 'バーチャルオフィス — 全セッションを空間で俯瞰'}
        active={open}
        onClick={() => {
          trackUiAction('office', 'click');
          setOpen(!open);
        }}
      />
      {open && createPortal(<OfficeView onClose={() => setOpen(false)} />, document.body)}
    </>
  );
}
