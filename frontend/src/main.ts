import { mount } from 'svelte';
import './styles/global.css';
import LauncherPage from './components/LauncherPage.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app mount element');

export default mount(LauncherPage, { target });
