// The teams the user makes: a session under its parent, and the selection that groups
// several sessions at once.

import { teamLinkAllowed } from '../lib/sessionList';
import { type Map_, type SetFields, without, withEntry } from './sessionFields';

export interface TeamOps {
  setTeamParent(id: string, parent: string | null): void;
  setTeamState(map: Map_<string>): void;
  startGrouping(): void;
  toggleGroupSelect(id: string): void;
  endGrouping(): void;
}

export function teamOps(set: SetFields): TeamOps {
  return {
    setTeamParent(id, parent) {
      set((s) => {
        if (parent === null) return { teamOf: without(s.teamOf, id) };
        return teamLinkAllowed(id, parent, s.teamOf) ? { teamOf: withEntry(s.teamOf, id, parent) } : {};
      });
    },
    setTeamState: (map) => set({ teamOf: { ...map } }),
    startGrouping: () => set({ grouping: true, groupSelection: new Set() }),
    toggleGroupSelect: (id) =>
      set((s) => {
        const groupSelection = new Set(s.groupSelection);
        if (!groupSelection.delete(id)) groupSelection.add(id);
        return { groupSelection };
      }),
    endGrouping: () => set({ grouping: false, groupSelection: new Set() }),
  };
}
