// One row of a service list: who and what, the triage label that filters by itself,
// and the row's quick actions; the source badge also heads the detail's reason.

import { Button } from '../../common/Button';
import { Icon } from '../../common/Icon';
import { Avatar } from './LinkedText';
import { itemDateText, labelKind, NORMAL_LABEL, sourceBadge, type TriageConfig, type TriageFilter, type TriageItem } from './rules';

export function SourceBadge({ source }: { source?: string }) {
  const badge = sourceBadge(source);
  if (!badge) return null;
  return (
    <span className={`triage-source source-${badge.kind}`} title={badge.title} aria-label={badge.title}>
      {badge.kind !== 'mention' && <Icon name="person" size={13} />}
      {badge.kind !== 'assigned' && <Icon name="at" size={13} />}
    </span>
  );
}

function LabelBadge({ label, filter, onFilter }: { label: string; filter: TriageFilter; onFilter: (f: TriageFilter) => void }) {
  if (label === NORMAL_LABEL) return null;
  return (
    <button
      type="button"
      className={`triage-label kind-${labelKind(label)}`}
      title={`「${label}」で絞り込み`}
      onClick={(e) => {
        e.stopPropagation();
        onFilter(filter === label ? null : label);
      }}
    >
      {label}
    </button>
  );
}

function StatusPill({ text, color }: { text?: string; color?: string }) {
  if (!text) return null;
  const style = color ? { background: color, borderColor: color, color: '#fff' } : undefined;
  return (
    <span className="status-pill" style={style}>
      {text}
    </span>
  );
}

interface RowProps {
  item: TriageItem;
  config: TriageConfig;
  label: string;
  read: boolean;
  open: boolean;
  hasSummary: boolean;
  filter: TriageFilter;
  onOpen: () => void;
  onFilter: (f: TriageFilter) => void;
  onToggleRead: () => void;
  onToggleLabel: (label: string) => void;
  onSummary: () => void;
}

export function TriageRow({ item, config, label, read, open, hasSummary, filter, onOpen, onFilter, onToggleRead, onToggleLabel, onSummary }: RowProps) {
  const chat = config.layout === 'chat';
  const classes = ['triage-row', item.unread && 'unread', config.showUnread && read && 'read', item.dim && 'dim', open && 'open', hasSummary && 'has-summary']
    .filter(Boolean)
    .join(' ');
  const date = itemDateText(item.date);
  const where = [item.listName, item.parentName].filter(Boolean).join(' ＞ ');
  const firstLabel = config.labels[0];
  const stop = (run: () => void) => (e: { stopPropagation: () => void }) => {
    e.stopPropagation();
    run();
  };
  return (
    <li className={classes} data-item-id={item.id}>
      <div className="triage-row-body" role="button" tabIndex={0} title="クリックで詳細を開く" onClick={onOpen} onKeyDown={(e) => e.key === 'Enter' && onOpen()}>
        {(item.listName || item.parentName || date) && (
          <div className="triage-row-top">
            {item.listName && <span className="triage-list-name">{item.listName}</span>}
            {chat && <LabelBadge label={label} filter={filter} onFilter={onFilter} />}
            {item.parentName && <span className="triage-parent">{item.parentName} ＞</span>}
            {date && (
              <span className="triage-date" title={where || undefined}>
                {date}
              </span>
            )}
          </div>
        )}
        {chat ? (
          <div className="triage-chat-row">
            <Avatar src={item.avatar} name={item.primary} size={28} />
            <div>
              <div className="triage-primary">{item.primary}</div>
              {item.title && <div className="triage-title">{item.title}</div>}
              {item.snippet && <div className="triage-snippet">{item.snippet}</div>}
            </div>
          </div>
        ) : (
          <>
            <div className="triage-head-line">
              <SourceBadge source={item.source} />
              <span className="triage-primary">{item.primary}</span>
              <StatusPill text={item.statusLabel} color={item.statusColor} />
              <Avatar src={item.avatar} name={item.assignee} size={18} />
              {item.assignee && <span className="triage-assignee">{item.assignee}</span>}
            </div>
            {(label !== NORMAL_LABEL || hasSummary) && (
              <div className="triage-badges">
                <LabelBadge label={label} filter={filter} onFilter={onFilter} />
                {hasSummary && (
                  <span className="triage-has-summary" title="要約あり">
                    ✦ 要約あり
                  </span>
                )}
              </div>
            )}
            {item.title && <div className="triage-title">{item.title}</div>}
            {item.snippet && <div className="triage-snippet">{item.snippet}</div>}
          </>
        )}
        {item.meta && item.meta.length > 0 && (
          <div className="triage-meta">
            {item.meta.map((m, i) => (
              <span key={i}>{m}</span>
            ))}
          </div>
        )}
      </div>
      <div className="triage-actions">
        <Button size="sm" variant="ghost" title="要約を表示" onClick={stop(onSummary)}>
          {hasSummary ? '✦ 要約' : '要約'}
        </Button>
        {config.showUnread ? (
          <Button size="sm" variant="ghost" title={read ? '未読に戻す' : '既読にする'} onClick={stop(onToggleRead)}>
            {read ? '既読✓' : '既読にする'}
          </Button>
        ) : (
          firstLabel && (
            <Button
              size="sm"
              variant="ghost"
              title={label === firstLabel ? `${firstLabel}を外す` : `${firstLabel}にする`}
              onClick={stop(() => onToggleLabel(firstLabel))}
            >
              {label === firstLabel ? `${firstLabel}✓` : firstLabel}
            </Button>
          )
        )}
      </div>
    </li>
  );
}
