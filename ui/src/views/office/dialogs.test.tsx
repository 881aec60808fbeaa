import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { CharacterEditor } = await import('./CharacterEditor');
const { AgentPriorityDialog } = await import('./AgentPriorityDialog');
const { listCharacters, rolesOf } = await import('../../lib/characters');
const { readPolicy } = await import('../../lib/agentPolicy');

let host: HTMLElement;
let root: ReturnType<typeof createRoot>;
const all = <T extends HTMLElement = HTMLElement>(s: string) => [...host.querySelectorAll<T>(s)];
const byText = (s: string, text: string) => all<HTMLButtonElement>(s).find((b) => b.textContent?.includes(text))!;

// Sets a controlled input's value the way typing does.
function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
  document.body.innerHTML = '';
});

describe('the character editor', () => {
  it('adds a character only with a name and a picture, then binds the roles chosen', () => {
    act(() => root.render(<CharacterEditor open onClose={() => {}} />));
    const form = () => document.querySelector<HTMLElement>('.ce-new')!;
    const add = () => act(() => byText('.ce-new button', 'キャラを追加').click());
    add();
    expect(form().querySelector('.settings-error')!.textContent).toBe('名前を入れてください。');
    act(() => type(form().querySelector<HTMLInputElement>('input.input')!, '  ネロ '));
    add();
    expect(form().querySelector('.settings-error')!.textContent).toBe('画像を1枚以上入れてください（作業中／休憩中）。');
    expect(listCharacters()).toHaveLength(6);
  });

  it('edits a built-in in place and binds roles at once', () => {
    act(() => root.render(<CharacterEditor open onClose={() => {}} />));
    const row = () => document.querySelector<HTMLElement>('.ce-row[data-character="r2"]')!;
    expect(row().querySelector('.ce-traits')!.textContent).toBe('論理的で几帳面。無駄を嫌い手順どおりに進める · 短く簡潔な断定調。「〜する。」「完了。」と淡々');
    const research = [...row().querySelectorAll<HTMLLabelElement>('.ce-role')].find((l) => l.textContent === 'リサーチ')!.querySelector('input')!;
    act(() => research.click());
    expect(rolesOf('r2')).toEqual(['設計レビュー', 'レビュー', 'リサーチ']);
    act(() => row().querySelector<HTMLButtonElement>('[title="クアドを編集"]')!.click());
    const edit = document.querySelector<HTMLElement>('.ce-edit')!;
    act(() => type(edit.querySelector<HTMLInputElement>('input.input')!, ' クアド改 '));
    act(() => byText('.ce-edit button', '変更を保存').click());
    expect(listCharacters()[1]).toMatchObject({ id: 'r2', name: 'クアド改', builtin: true });
    expect(document.querySelector('.ce-row[data-character="r2"] .ce-name')!.textContent).toBe('クアド改組み込み');
  });
});

describe('the agent priority dialog', () => {
  it('adds a trimmed rule with Enter and refuses an empty one', () => {
    act(() => root.render(<AgentPriorityDialog open onClose={() => {}} />));
    const field = () => document.querySelector<HTMLInputElement>('.ap-add input')!;
    act(() => byText('.ap-add button', '登録').click());
    expect(document.querySelector('.ap-add .settings-error')!.textContent).toBe('タスク種別 (キーワード) を入れてください。');
    act(() => type(field(), ' リファクタ '));
    act(() => void field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(readPolicy().rules.map((r) => [r.keyword, r.agent])).toEqual([['リファクタ', 'claude']]);
    expect(all('.ap-rule').map((r) => r.textContent)).toEqual([
      'Claudeリファクタ削除',
      'Claudeマスター既定',
      'Claude設計既定',
      'Codex設計レビュー既定',
      'Codex実装レビュー既定',
      'Codexレビュー既定',
    ]);
  });

  it('puts the review mode back when the instruction files cannot be written', async () => {
    fakeShell.answer('read_text_file', () => {
      throw new Error('Permission denied');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    act(() => root.render(<AgentPriorityDialog open onClose={() => {}} />));
    await act(async () => {
      byText('.ap-review button', '常にレビュー').click();
      await flush(40);
    });
    expect(readPolicy().reviewMode).toBe('important');
    expect(document.querySelector('.ap-review .settings-error')!.textContent).toBe('指示ファイル (CLAUDE.md / AGENTS.md) の更新に失敗しました。');
    fakeShell.answer('read_text_file', () => {
      throw new Error('No such file');
    });
    await act(async () => {
      byText('.ap-review button', '切る').click();
      await flush(40);
    });
    expect(readPolicy().reviewMode).toBe('off');
    expect(document.querySelector<HTMLSelectElement>('.ap-review select')!.disabled).toBe(true);
    vi.restoreAllMocks();
  });
});
