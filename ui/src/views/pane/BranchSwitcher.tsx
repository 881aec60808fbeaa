// The branch of a session's folder in its pane header, and a menu that checks out
// another local branch. Outside a git work tree it draws nothing.

import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { gitCheckout, gitInfo } from '../../bridge/commands/workspace';
import type { GitInfo } from '../../bridge/types';
import { alertFailure } from '../alert/alert';
import { elementInSight, every } from '../common/poll';
import { Icon } from '../common/Icon';
import './branch.css';

export const BRANCH_POLL_MS = 4_000;

export function branchTooltip(info: GitInfo, others: string[]): string {
  let text = info.detached ? 'detached HEAD' : `ブランチ: ${info.branch}`;
  text += info.dirty ? ' ・未コミットの変更あり' : ' ・変更なし';
  if (others.length > 0) text += '\nクリックで切り替え';
  return text;
}

export default function BranchSwitcher({ cwd }: { cwd: string }) {
  const [info, setInfo] = useState<GitInfo | null>(null);
  // Where the open menu sits on the page: the pane header clips what overflows it.
  const [menuAt, setMenuAt] = useState<{ left: number; top: number } | null>(null);
  const menuOpen = menuAt !== null;
  const setMenuOpen = (open: boolean) => {
    const r = open ? box.current?.getBoundingClientRect() : undefined;
    setMenuAt(r ? { left: r.left, top: r.bottom + 4 } : null);
  };
  const menu = useRef<HTMLSpanElement>(null);
  const [switching, setSwitching] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const folder = useRef(cwd);
  folder.current = cwd;

  // An answer for a folder no longer shown is dropped.
  const refresh = useCallback(() => {
    const asked = cwd;
    return gitInfo(asked).then(
      (next) => folder.current === asked && setInfo(next ?? null),
      () => folder.current === asked && setInfo(null),
    );
  }, [cwd]);

  useEffect(() => {
    setInfo(null);
    // Asked at once even before the control is drawn: with no answer yet it has no box.
    void refresh();
    return every(BRANCH_POLL_MS, () => void refresh(), { inSight: () => box.current === null || elementInSight(box.current) });
  }, [refresh]);

  useEffect(() => {
    if (!menuOpen) return;
    const press = (e: MouseEvent) => {
      const at = e.target as Node;
      if (!box.current?.contains(at) && !menu.current?.contains(at)) setMenuAt(null);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenuAt(null);
    };
    document.addEventListener('mousedown', press, true);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('mousedown', press, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [menuOpen]);

  if (!info) return null;
  const others = info.branches.filter((b) => b !== info.branch);

  const choose = async (branch: string) => {
    setMenuOpen(false);
    setSwitching(true);
    try {
      await gitCheckout(cwd, branch);
    } catch (error) {
      alertFailure('ブランチ切替に失敗しました', error);
    }
    await refresh();
    setSwitching(false);
  };

  return (
    <span ref={box} className="pane-git">
      <button
        type="button"
        className={`pane-git-btn${info.dirty ? ' dirty' : ''}`}
        title={branchTooltip(info, others)}
        disabled={switching}
        onClick={() => others.length > 0 && setMenuOpen(!menuOpen)}
      >
        <Icon name="branch" size={12} />
        <span className="pane-git-branch">{info.branch}</span>
        {info.dirty && <span className="pane-git-dot" />}
        {switching ? <span className="plugin-spinner pane-git-spin" /> : others.length > 0 && <span className="pane-git-caret">▾</span>}
      </button>
      {menuAt &&
        createPortal(
        <span ref={menu} className="pane-git-menu" role="menu" style={menuAt}>
          {others.map((b) => (
            <button key={b} type="button" role="menuitem" className="pane-git-item" title={`${b} に切り替え`} onClick={() => void choose(b)}>
              {b}
            </button>
          ))}
        </span>,
          document.body,
        )}
    </span>
  );
}
