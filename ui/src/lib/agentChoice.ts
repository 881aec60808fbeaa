// Which agent takes a task: the agent policy's keyword rules, kept with the policy.

export { chooseAgent as agentForTask } from './agentPolicy';
