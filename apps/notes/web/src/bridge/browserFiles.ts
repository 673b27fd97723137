import type { OpenedFile } from './types';

/** Asks for a backup file through a hidden file input; null when cancelled. */
export function pickBackupFile(doc: Document = document): Promise<OpenedFile | null> {
  return new Promise((resolve, reject) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = '.vnotes,application/zip';
    input.style.display = 'none';
    const done = () => input.remove();
    input.addEventListener('cancel', () => {
      done();
      resolve(null);
    });
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      done();
      if (!file) {
        resolve(null);
        return;
      }
      const reader = new FileReader();
      reader.onload = () => resolve({ name: file.name, bytes: new Uint8Array(reader.result as ArrayBuffer) });
      reader.onerror = () => reject(reader.error ?? new Error('cannot read file'));
      reader.readAsArrayBuffer(file);
    });
    doc.body.appendChild(input);
    input.click();
  });
}

/** Saves bytes as a download under the name. */
export function downloadFile(name: string, bytes: Uint8Array, doc: Document = document): boolean {
  const type = name.toLowerCase().endsWith('.vnotes') ? 'application/zip' : 'application/octet-stream';
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const a = doc.createElement('a');
  a.href = url;
  a.download = name;
  doc.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
  return true;
}
