// Drawing the progress charts for a terminal: the numbers come from the core
// records, this file only lays them out. Every drawing fits `width` columns
// (at least 80) and uses more of a wider terminal.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/graphs.hpp"

namespace kestrune::cli {

struct DrawStyle {
    bool unicode = true;  // block characters; plain ASCII ('#', '.') otherwise
    bool colour = false;  // ANSI colours
    std::size_t width = 80;
};

// The style for standard output: Unicode when the locale is UTF-8 and
// `ascii` is not set, colour on a terminal without NO_COLOR (nor TERM=dumb),
// the width from COLUMNS, else the terminal's, never below 80.
DrawStyle terminal_style(bool ascii);

// Each drawing ends with a newline.
std::string draw_calendar(const GraphCalendarResponse& r, const DrawStyle& style);
std::string draw_forecast(const GraphForecastResponse& r, const DrawStyle& style);
std::string draw_retention(const GraphRetentionResponse& r, const DrawStyle& style);
std::string draw_memory(const GraphMemoryResponse& r, const DrawStyle& style);

}  // namespace kestrune::cli
