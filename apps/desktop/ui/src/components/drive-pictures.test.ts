import { describe, expect, it } from "vitest";
import type { DriveType } from "../bindings";
import { drivePicture, driveTypePictures } from "./drive-pictures";

describe("drivePicture", () => {
  it.each([
    ["nvme", driveTypePictures.nvme],
    ["cdRom", driveTypePictures.cdRom],
    [undefined, driveTypePictures.unknown],
    [null, driveTypePictures.unknown],
    ["floppy", driveTypePictures.unknown],
  ])("%s", (type, picture) => {
    expect(drivePicture(type as DriveType | undefined)).toBe(picture);
  });

  it("gives each drive type a picture of its own", () => {
    expect(new Set(Object.values(driveTypePictures)).size).toBe(8);
  });
});
