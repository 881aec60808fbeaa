// The character editor ("キャラ設定"): every character with its roles, an edit form for
// each, and a form that adds a character with pictures of the user's own.

import { useEffect, useReducer, useState } from 'react';
import { Button, IconButton } from '../common/Button';
import { Modal } from '../common/Modal';
import { CharacterAvatar } from './CharacterAvatar';
import {
  addCharacter,
  deleteCharacter,
  listCharacters,
  rolesOf,
  ROLES,
  setRoleBinding,
  subscribeCharacters,
  updateCharacter,
  type Character,
  type CharacterFields,
} from '../../lib/characters';
import './office-characters.css';

const NEW_COLOUR = '#36a3b8';
const EMPTY: CharacterFields = { name: '', personality: '', tone: '', color: NEW_COLOUR, working: '', resting: '' };

// Redraws whenever the character store changes.
export function useCharacters(): Character[] {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribeCharacters(bump), []);
  return listCharacters();
}

export const readPicture = (file: File) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('not read')));
    reader.onerror = () => reject(reader.error ?? new Error('not read'));
    reader.readAsDataURL(file);
  });

function PicturePick({ label, value, onPick, onError }: { label: string; value: string; onPick: (url: string) => void; onError: () => void }) {
  return (
    <label className="ce-picture">
      <span className="ce-field-label">{label}</span>
      {value ? <img src={value} alt={label} width={56} height={56} /> : <span className="ce-picture-empty">画像を選ぶ</span>}
      <input
        type="file"
        accept="image/*"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) readPicture(file).then(onPick, onError);
        }}
      />
    </label>
  );
}

interface FormProps {
  fields: CharacterFields;
  setFields: (f: CharacterFields) => void;
  roles: string[];
  onRole: (role: string, on: boolean) => void;
  placeholders?: boolean;
  onPictureError: () => void;
}

function CharacterForm({ fields, setFields, roles, onRole, placeholders, onPictureError }: FormProps) {
  const text = (key: 'name' | 'personality' | 'tone', label: string, example: string) => (
    <label className="ce-field">
      <span className="ce-field-label">{label}</span>
      <input
        className="input"
        value={fields[key]}
        placeholder={placeholders ? example : undefined}
        onChange={(e) => setFields({ ...fields, [key]: e.target.value })}
        // The page's shortcuts stay out of the form's fields.
        onKeyDown={(e) => e.stopPropagation()}
      />
    </label>
  );
  return (
    <div className="ce-form">
      {text('name', '名前', '例: ネロ')}
      {text('personality', '性格', '例: 慎重で丁寧')}
      {text('tone', '口調', '例: です・ます、落ち着いた敬語')}
      <label className="ce-field ce-colour">
        <span className="ce-field-label">アクセント色</span>
        <input type="color" value={fields.color || NEW_COLOUR} onChange={(e) => setFields({ ...fields, color: e.target.value })} />
      </label>
      <div className="ce-pictures">
        <PicturePick label="作業中の画像" value={fields.working} onPick={(working) => setFields({ ...fields, working })} onError={onPictureError} />
        <PicturePick label="休憩中の画像" value={fields.resting} onPick={(resting) => setFields({ ...fields, resting })} onError={onPictureError} />
      </div>
      <RoleChecks checked={roles} onRole={onRole} />
    </div>
  );
}

function RoleChecks({ checked, onRole }: { checked: string[]; onRole: (role: string, on: boolean) => void }) {
  return (
    <div className="ce-roles" role="group" aria-label="ロール">
      {ROLES.map((role) => (
        <label key={role} className="ce-role">
          <input type="checkbox" checked={checked.includes(role)} onChange={(e) => onRole(role, e.target.checked)} />
          {role}
        </label>
      ))}
    </div>
  );
}

function EditForm({ character, onDone }: { character: Character; onDone: () => void }) {
  const [fields, setFields] = useState<CharacterFields>({ ...character });
  const [error, setError] = useState<string | null>(null);
  const save = () => {
    const name = fields.name.trim();
    if (name === '') return;
    updateCharacter(character.id, { ...fields, name, personality: fields.personality.trim(), tone: fields.tone.trim() });
    onDone();
  };
  return (
    <div className="ce-edit">
      <div className="ce-form-title">{character.name}を編集</div>
      <CharacterForm
        fields={fields}
        setFields={setFields}
        roles={rolesOf(character.id)}
        onRole={(role, on) => setRoleBinding(role, character.id, on)}
        onPictureError={() => setError('画像の読み込みに失敗しました。')}
      />
      {error && <p className="settings-error">{error}</p>}
      <div className="ce-actions">
        <Button size="sm" onClick={onDone}>
          キャンセル
        </Button>
        <Button size="sm" variant="primary" onClick={save}>
          変更を保存
        </Button>
      </div>
    </div>
  );
}

function NewForm() {
  const [fields, setFields] = useState<CharacterFields>(EMPTY);
  const [roles, setRoles] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const add = () => {
    const name = fields.name.trim();
    if (name === '') return setError('名前を入れてください。');
    if (!fields.working && !fields.resting) return setError('画像を1枚以上入れてください（作業中／休憩中）。');
    const added = addCharacter({ ...fields, name, personality: fields.personality.trim(), tone: fields.tone.trim() });
    roles.forEach((role) => setRoleBinding(role, added.id, true));
    setFields(EMPTY);
    setRoles([]);
    setError(null);
  };
  return (
    <div className="ce-new">
      <div className="ce-form-title">＋ 新しいキャラを追加</div>
      <CharacterForm
        fields={fields}
        setFields={setFields}
        roles={roles}
        onRole={(role, on) => setRoles(on ? [...roles, role] : roles.filter((r) => r !== role))}
        placeholders
        onPictureError={() => setError('画像の読み込みに失敗しました。')}
      />
      {error && <p className="settings-error">{error}</p>}
      <div className="ce-actions">
        <Button size="sm" variant="primary" onClick={add}>
          キャラを追加
        </Button>
      </div>
    </div>
  );
}

export function CharacterEditor({ open, onClose }: { open: boolean; onClose: () => void }) {
  const characters = useCharacters();
  const [editing, setEditing] = useState<string | null>(null);
  return (
    <Modal
      open={open}
      onClose={onClose}
      label="キャラ設定"
      title="キャラ設定"
      className="office-dialog character-editor"
      footer={
        <Button size="sm" onClick={onClose}>
          閉じる
        </Button>
      }
    >
      <p className="settings-hint">セッションには id からキャラが自動で割り当てられます。自分の画像で キャラを追加できます（作業中／休憩中の2枚）。</p>
      <ul className="ce-list">
        {characters.map((c) =>
          editing === c.id ? (
            <li key={c.id} className="ce-row editing">
              <EditForm character={c} onDone={() => setEditing(null)} />
            </li>
          ) : (
            <li key={c.id} className="ce-row" data-character={c.id}>
              <CharacterAvatar character={c} working size={44} />
              <div className="ce-about">
                <div className="ce-name">
                  {c.name}
                  {c.builtin && <span className="ce-tag">組み込み</span>}
                </div>
                <div className="ce-traits">
                  {c.personality || '（性格未設定）'}
                  {c.tone && ` · ${c.tone}`}
                </div>
                <RoleChecks checked={rolesOf(c.id)} onRole={(role, on) => setRoleBinding(role, c.id, on)} />
              </div>
              <div className="ce-row-actions">
                <IconButton icon="edit" size="sm" title={`${c.name}を編集`} onClick={() => setEditing(c.id)} />
                {!c.builtin && <IconButton icon="kill" size="sm" variant="danger" title="削除" onClick={() => deleteCharacter(c.id)} />}
              </div>
            </li>
          ),
        )}
      </ul>
      <NewForm />
    </Modal>
  );
}
