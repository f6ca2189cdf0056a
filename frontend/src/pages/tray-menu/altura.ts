// The tray menu keeps its window as tall as its content: it reports a new
// height only when it is at least 80 points and differs from the last one sent.
export class AlturaMenu {
  private ultima = 0;

  // The height to send for a measured content height, or null for none.
  medir(alto: number): number | null {
    const h = Math.ceil(alto);
    if (h < 80 || h === this.ultima) return null;
    this.ultima = h;
    return h;
  }
}
