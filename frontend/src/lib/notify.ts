// Desktop notifications from the page, for the web shell: the backend sends
// "work:finished" only when the player turned notifications on and the work
// ran long; the page shows one only while it is in the background.
import { onWorkFinished, type WorkFinishedPayload } from './bridge';

/** Whether a notification should be shown now. */
export function shouldNotify(doc: Pick<Document, 'hidden' | 'hasFocus'>, permission: string | undefined): boolean {
  if (permission !== 'granted') return false;
  return doc.hidden || !doc.hasFocus();
}

export function startWorkNotifications(): void {
  onWorkFinished((p: WorkFinishedPayload) => {
    const permission = typeof Notification === 'undefined' ? undefined : Notification.permission;
    if (!shouldNotify(document, permission)) return;
    new Notification(p.title, { body: p.body, tag: `work-${p.operation}-${p.serverId}` });
  });
}

/** Asked only when the player turns notifications on; true when they may be shown. */
export async function askNotificationPermission(): Promise<boolean> {
  if (typeof Notification === 'undefined') return false;
  if (Notification.permission === 'granted') return true;
  if (Notification.permission === 'denied') return false;
  return (await Notification.requestPermission()) === 'granted';
}
