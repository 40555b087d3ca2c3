/*
 * Appends each batch to the kept list and reports whether the batch held any files.
 */
#include "Kestrova/shell/opened_files.h"

namespace kestrova::app {

bool HeldOpenedFiles::openFiles(const std::vector<std::filesystem::path>& files)
{
    m_files.insert(m_files.end(), files.begin(), files.end());
    // An empty batch adds nothing and counts as not taken; duplicates across batches are kept.
    return !files.empty();
}

} // namespace kestrova::app
