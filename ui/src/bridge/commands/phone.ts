// The phone bridge's settings and pairing.

import { invoke } from '../shell';

export const mobileLanAllowed = () => invoke<boolean>('mobile_lan_allowed');
export const setMobileLanAllowed = (allowed: boolean) => invoke<void>('set_mobile_lan_allowed', { allowed });
export const mobilePairing = () => invoke<unknown>('mobile_pairing');
