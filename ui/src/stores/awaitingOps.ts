// The sessions that await the user, taken in turn: the next one to show as main, the
// ones skipped for now, and the stays, held on the rail out of the turn in an order
// the user drags.

import { awaitingOrder, isAwaiting, type SessionRecord } from '../lib/sessionList';
import { type GetFields, type SetFields, withoutItem } from './sessionFields';

export interface AwaitingOps {
  pickNextAwaiting(exclude?: string[]): SessionRecord | null;
  skip(): void;
  toggleStay(id: string): void;
  setStayState(ids: string[]): void;
  moveStay(id: string, before: string | null): void;
}

export function awaitingOps(set: SetFields, get: GetFields): AwaitingOps {
  return {
    pickNextAwaiting(exclude = []) {
      const s = get();
      const candidates = s.sessions.filter(
        (r) =>
          !r.parentId &&
          !exclude.includes(r.id) &&
          r.id !== s.mainId &&
          !s.pinnedIds.includes(r.id) &&
          !s.skippedIds.has(r.id) &&
          !s.stayIds.has(r.id) &&
          isAwaiting(r),
      );
      return candidates.sort(awaitingOrder)[0] ?? null;
    },

    skip() {
      set((s) => {
        const main = s.sessions.find((r) => r.id === s.mainId);
        if (!main || !isAwaiting(main)) return {};
        const skippedIds = new Set(s.skippedIds).add(main.id);
        const open = (r: SessionRecord) => r.id !== main.id && !s.pinnedIds.includes(r.id) && isAwaiting(r);
        const next = s.sessions.filter((r) => open(r) && !skippedIds.has(r.id)).sort(awaitingOrder)[0];
        if (next) return { skippedIds, mainId: next.id, focusedId: next.id };
        const back = s.sessions
          .filter((r) => open(r) && s.skippedIds.has(r.id))
          .sort((a, b) => a.createdAt - b.createdAt)[0];
        if (!back) return { skippedIds };
        skippedIds.delete(back.id);
        return { skippedIds, mainId: back.id, focusedId: back.id };
      });
    },

    toggleStay(id) {
      set((s) => {
        const stayIds = new Set(s.stayIds);
        if (stayIds.delete(id)) return { stayIds, stayOrder: withoutItem(s.stayOrder, id) };
        stayIds.add(id);
        return { stayIds, stayOrder: s.stayOrder.includes(id) ? s.stayOrder : [...s.stayOrder, id] };
      });
    },
    setStayState: (ids) => set({ stayIds: new Set(ids), stayOrder: [...new Set(ids)] }),
    moveStay(id, before) {
      set((s) => {
        if (!s.stayIds.has(id)) return {};
        const order = withoutItem(s.stayOrder, id);
        const at = before === null || before === id ? -1 : order.indexOf(before);
        if (at < 0) return { stayOrder: [...order, id] };
        return { stayOrder: [...order.slice(0, at), id, ...order.slice(at)] };
      });
    },
  };
}
