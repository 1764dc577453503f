// The pieces of a file as they arrive, kept so that every reader sees all of them from the first:
// the drop-in's download of a URL (read by each window of that URL, and by the first-bytes check),
// and the decoder's record of what it has fed a worker (fed again on this thread if the worker fails).
export class ChunkLog {
  constructor() {
    this.chunks = [];
    this.length = 0;
    this.ended = false;
    this.error = null;
    this.waiters = [];
  }

  wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  push(chunk) {
    this.chunks.push(chunk);
    this.length += chunk.length;
    this.wake();
  }

  end(error = null) {
    this.ended = true;
    this.error = error;
    this.wake();
  }

  // Reads a ReadableStream or an (async) iterable of Uint8Array pieces into the log.
  async fill(source) {
    try {
      if (typeof source?.getReader === 'function') {
        const reader = source.getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          if (value?.length) this.push(value);
        }
      } else {
        for await (const value of source) if (value?.length) this.push(new Uint8Array(value));
      }
      this.end();
    } catch (error) {
      this.end(error);
    }
  }

  // Every piece from the first, as they come; throws the source's error where it stopped.
  async *pieces() {
    for (let i = 0; ;) {
      while (i < this.chunks.length) yield this.chunks[i++];
      if (this.error) throw this.error;
      if (this.ended) return;
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }

  bytes() {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const c of this.chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  // The first n bytes (fewer when the file is shorter), once they are here.
  async prefix(n) {
    while (this.length < n && !this.ended) await new Promise((resolve) => this.waiters.push(resolve));
    if (this.length < n && this.error) throw this.error;
    return this.bytes().subarray(0, n);
  }

  // The whole file, once it is here.
  async whole() {
    while (!this.ended) await new Promise((resolve) => this.waiters.push(resolve));
    if (this.error) throw this.error;
    return this.bytes();
  }
}
