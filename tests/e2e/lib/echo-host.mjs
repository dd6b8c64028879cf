#!/usr/bin/env node
// A stand-in native-messaging host: answers every frame with
// {"echo": message, "pid": its process id}. The harness checks with it that
// a browser finds a host manifest and starts the host, before the real host
// is involved.
let buffered = Buffer.alloc(0);

function reply(value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length, 0);
  process.stdout.write(Buffer.concat([header, body]));
}

process.stdin.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  while (buffered.length >= 4) {
    const length = buffered.readUInt32LE(0);
    if (buffered.length < 4 + length) break;
    const body = buffered.subarray(4, 4 + length).toString('utf8');
    buffered = buffered.subarray(4 + length);
    reply({echo: JSON.parse(body), pid: process.pid});
  }
});
process.stdin.on('end', () => process.exit(0));
