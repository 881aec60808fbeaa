// The header's office button. The office itself is drawn by the root's overlays, so it
// stays open whether the button sits in the top bar or in its overflow menu.

import { useStore } from 'zustand';
import { trackUiAction } from '../../stores/analytics';
import { IconButton } from '../common/Button';
import { rootState } from '../root/rootState';

export default function OfficeButton() {
  const open = useStore(rootState, (s) => s.officeOpen);
  return (
    <IconButton
      className="tb-office"
      icon="globe"
      label="バーチャルオフィス"
      title={open ? 'バーチャルオフィスを閉じる' : 'バーチャルオフィス — 全セッションを空間で俯瞰'}
      active={open}
      onClick={() => {
        trackUiAction('office', 'click');
        rootState.setState({ officeOpen: !open });
      }}
    />
  );
}
