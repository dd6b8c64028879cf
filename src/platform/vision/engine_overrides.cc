// Definitions that take the place of three of the engine's own functions in
// the programs that recognize text (the recognition worker and quendle-tool).
// The engine (libtesseract) calls each through its dynamic symbol table, and
// a program's own definition comes first there, so these are the ones it
// finds; the program exports them with engine_overrides.list. No setting of
// the engine or of the OpenMP runtime does what they do (measured on a page
// of 2 MP on two cores: without the OpenMP ones a page makes 227,000 futex
// calls instead of 440 and takes 12% longer, whatever OMP_* says; without
// the other two every engine start takes 0.25 s and 15 ms longer). Should the
// engine ever bind these calls within itself (-Bsymbolic), or reach another
// library's first, the rows stay the same and only the time is lost: the
// test of the programs' bindings (tests/ocr/engine_overrides_test.cc) fails.

// Every engine of every language starts by parsing the engine's universal
// table of character ambiguities, some 0.25 s of the 0.3 s an engine takes
// to start for our three languages, and no engine setting skips it. Only the
// older engine and its dictionary search use the table; the LSTM engine
// with correction off, all these programs run, never looks at it (rows come
// out equal with and without it). Should a later engine rename the loader,
// the table is loaded as before.
extern "C" void
QuendleSkipUniversalAmbiguities(void* ambiguities, const void* encoder, void* characters) __asm__(
    "_ZN9tesseract13UnicharAmbigs13LoadUniversalERKNS_10UNICHARSETEPS1_");
extern "C" __attribute__((visibility("default"))) void
QuendleSkipUniversalAmbiguities(void*, const void*, void*) {}

// Every engine of every language also draws a bitmap font for captions on
// its debugging images, which are never made here: some 4 ms each, a fifth
// of the time an engine takes to start for our three languages. The engine
// can be built to go without the font (TESSERACT_DISABLE_DEBUG_FONTS), and
// then has none; this definition of Leptonica's font maker gives it none
// here too.
extern "C" void* QuendleSkipDebugFont(const char* folder,
                                      int size) __asm__("bmfCreate");
extern "C" __attribute__((visibility("default"))) void* QuendleSkipDebugFont(
    const char*, int) {
  return nullptr;
}

// The engine's OpenMP regions run on the thread that enters them: parallel
// work is ours, one recognizer per thread. The OpenMP runtime, even when it
// runs a region on one thread, ends it with a barrier that wakes the
// region's absent team with a system call: tens of thousands of calls a
// page. These definitions take the runtime's place for the engine. The
// engine's regions are loops with a static schedule, where every thread
// takes its share by its number and the team's size, 0 and 1 outside a
// team, so one call runs the whole loop; and sections, numbered from 1,
// which the one thread takes one after another until it is handed 0. A
// section may hold sections of its own.
namespace {
struct SerialSections {
  unsigned next = 0;
  unsigned count = 0;
};
thread_local SerialSections serial_sections;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void GOMP_parallel(void (*region)(void*),
                                                          void* data, unsigned,
                                                          unsigned) {
  region(data);
}
__attribute__((visibility("default"))) void GOMP_parallel_sections(
    void (*region)(void*), void* data, unsigned, unsigned count, unsigned) {
  const SerialSections outer = serial_sections;
  serial_sections = {.next = 1, .count = count};
  region(data);
  serial_sections = outer;
}
__attribute__((visibility("default"))) unsigned GOMP_sections_next() {
  SerialSections& sections = serial_sections;
  return sections.next <= sections.count ? sections.next++ : 0;
}
__attribute__((visibility("default"))) void GOMP_sections_end_nowait() {}
}
