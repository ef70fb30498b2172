// The built-in pictures of drives and pinned folders; the page never asks the drive-icon
// scheme for them.
import type { DriveType } from "../bindings";
import cdRom from "./pictures/cd-rom.png";
import folder from "./pictures/folder.png";
import hardDrive from "./pictures/hard-drive.png";
import network from "./pictures/network.png";
import nvme from "./pictures/nvme.png";
import ramDisk from "./pictures/ram-disk.png";
import removable from "./pictures/removable.png";
import ssd from "./pictures/ssd.png";
import unknown from "./pictures/unknown.png";

export const driveTypePictures: Readonly<Record<DriveType, string>> = {
  hardDrive,
  ssd,
  nvme,
  removable,
  network,
  cdRom,
  ramDisk,
  unknown,
};

export const folderPicture = folder;

/** A drive's picture by its type; a missing or unknown type shows the unknown drive. */
export function drivePicture(driveType: DriveType | null | undefined): string {
  return (driveType != null && Object.hasOwn(driveTypePictures, driveType) ? driveTypePictures[driveType] : undefined) ?? unknown;
}
