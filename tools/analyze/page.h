// hixutil-analyze --html: one page that needs nothing from the network (its
// style and plots inline, no script): the points' path over the display
// coloured by time, each field over time, the histogram of each kind's
// intervals with the gaps marked, every kind on one time line, and the
// tables of report.h. The plots are drawn from the bounded samples of
// analysis.h, which the page says; the tables are exact.
//
// Each plot is an <svg> with an id (plot-path, plot-field-KIND-argN,
// plot-histogram-KIND, plot-timeline) whose data-marks attribute counts the
// elements of class "mark" it draws, so that a check of the page in a
// browser can tell that each plot was drawn.
#ifndef HIXUTIL_TOOLS_ANALYZE_PAGE_H_
#define HIXUTIL_TOOLS_ANALYZE_PAGE_H_

#include <string>
#include <vector>

#include "tools/analyze/analysis.h"
#include "tools/analyze/report.h"

namespace analyze {

// The page; `figures` from an analysis with Settings::keep_drawing.
std::string Page(const Figures& figures, const Source& source,
                 const std::vector<GateResult>& gates);

// `text` with the characters that HTML gives a meaning (& < > " ') written
// as references.
std::string Html(const std::string& text);

}  // namespace analyze

#endif  // HIXUTIL_TOOLS_ANALYZE_PAGE_H_
