// The phone bridge's settings and pairing.

import { invoke } from '../shell';

export const mobileLanAllowed = () => invoke('mobile_lan_allowed');
export const setMobileLanAllowed = (allowed: boolean) => invoke('set_mobile_lan_allowed', { allowed });
export const mobilePairing = () => invoke('mobile_pairing');
