// What the office view uses: the characters and their store, the agent policy, the
// avatar and the two dialogs that the office's toolbar opens.

export * from './characters';
export * from './agentPolicy';
export { CharacterAvatar } from './CharacterAvatar';
export { CharacterEditor, useCharacters } from './CharacterEditor';
export { AgentPriorityDialog } from './AgentPriorityDialog';
