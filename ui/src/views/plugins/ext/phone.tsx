// The phone set-up plugin's view: the diagnosed steps and the QR codes to scan.

import { PHONE_REFRESH_PROMPT } from '../services/phoneRules';
import { PhoneSetupPage, PhoneSidebar } from '../services/PhoneSetup';
import type { PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'sp-korvane',
  title: 'スマホ de Korvane',
  icon: '📱',
  refreshPrompt: PHONE_REFRESH_PROMPT,
  renderSidebar: (state) => <PhoneSidebar state={state} />,
  expertTabs: [{ id: 'setup', label: 'セットアップ', icon: '📱', render: (state) => <PhoneSetupPage state={state} /> }],
};
