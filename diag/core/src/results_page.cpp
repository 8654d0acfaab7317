// The results page's activation.
#include "hx/diag/results_page.hpp"

#include "hx/diag/diag_page.hpp"
#include "hx/diag/sheet.hpp"

namespace hx::diag {

void CResultsPage::OnSetActive() {
  // 1. Lines are shown once; later activations keep the display.
  if (m_lines.empty()) return;
  // 2.
  m_dumpList.clear();
  m_expectedName.clear();
  m_outputName.clear();
  m_dumpList = std::move(m_lines);
  m_lines.clear();
  const CDiagPage* diag = sheet_ != nullptr ? sheet_->diagPage : nullptr;
  m_outputName.push_back(diag != nullptr ? diag->m_outputPath : std::string());
  m_expectedName.push_back(diag != nullptr ? diag->m_expectedPath : std::string());
}

}  // namespace hx::diag
