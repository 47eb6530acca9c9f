// The eight file-transfer events of a connection, handed to the file model of a bundle on the
// recording core as its dispatcher hands them: listings, empty folders, progress, ends, errors,
// overwrite questions, the peer's last job and folder sizes. Rows are made first so that the
// events find jobs to change; whatever the events say, a row's sizes stay sane.
//
// Input: pieces, each an event selector byte and the event's JSON text.
#include "models/session/ffi.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"
#include "support/recording_core.h"
#include "utils/json_parse.h"

#include <cstdlib>
#include <memory>

using namespace vm;

namespace {
std::unique_ptr<FFI> gBundle;
const char *const kEvents[] = {"file_dir", "empty_dirs", "job_progress", "job_done",
                               "job_error", "override_file_confirm", "load_last_job", "update_folder_files"};
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    fuzzsupport::startOnRecordingCore("file transfer");
    fuzzsupport::settle();
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    gBundle = std::make_unique<FFI>();
    FileModel &fm = gBundle->fileModel;
    Entry e;
    e.name = QStringLiteral("a");
    e.path = QStringLiteral("/a");
    e.size = 10;
    // The recording core answers the job-id question with 0: the fallback counter gives ids.
    const int t = fm.jobController.addTransferJob(e, true);
    const int d = fm.jobController.addDeleteDirJob(e, false, 3);
    fm.jobController.registerTransferConflictBatch({t, d});
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        const QByteArray text = in.piece(8192);
        const Json evt = vmjson::parse<Json>(text.toStdString());
        if (evt.is_discarded())
            continue;
        fm.handleEvent(QString::fromLatin1(kEvents[which % 8]), evt);
    }
    fuzzsupport::settle();
    for (const JobProgress &j : fm.jobController.jobTable.value()) {
        if (j.finishedSize < 0 || j.totalSize < 0 || j.numEntries < 0)
            std::abort();
        const double f = j.fraction();
        if (!(f >= 0 && f <= 1))
            std::abort();
        JobProgress copy = j;
        (void)copy.getStatus();
        (void)copy.percentText();
    }
    gBundle.reset();
    // Reads still waiting end with the bundle's panes, on the next turns.
    fuzzsupport::settle();
    fuzzcore::calls().clear();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
