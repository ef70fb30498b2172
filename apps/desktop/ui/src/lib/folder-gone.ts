// Windows' file-not-found and path-not-found HRESULTs, which the back end quotes at the end of
// its failure text: for a scanned folder they mean the folder is gone from the disk.
const notFoundHresult = /0x8007000[23]\b/i;

export const folderGoneText = "This folder no longer exists.";

export function isFolderGone(error: unknown): boolean {
  return notFoundHresult.test(error instanceof Error ? error.message : String(error));
}
