import { mount } from 'svelte';
import './styles/global.css';
import LauncherPage from './components/LauncherPage.svelte';
import { GetBranding } from './lib/bridge';
import { startWorkNotifications } from './lib/notify';
import { paintBackdrop } from './lib/backdrop';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app mount element');

// Start-up's first call goes out before the page is built: the backend answers
// while Svelte draws, instead of after. Its failure is handled by start-up.
const branding = GetBranding();
branding.catch(() => {});

startWorkNotifications();

const page = mount(LauncherPage, { target, props: { branding } });
void paintBackdrop(target);

export default page;
