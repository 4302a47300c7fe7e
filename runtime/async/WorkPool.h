#pragma once

// The program's own worker threads.
//
// Qt's global pool is left to Qt: its raster painting splits a large fill
// (a translucent panel, a page being shown) into parts that it runs on that
// pool, and the painting thread waits until every part has run. A job of
// ours queued there (a database write waiting for the disk, the decoding of
// a large answer) would hold the main thread's next paint for as long as it
// runs. Every job the program hands to a pool goes here instead.
//
// As many threads as the machine has processors for the program; any
// thread.

class QThreadPool;

namespace ferrotune {

QThreadPool& workPool();

} // namespace ferrotune
