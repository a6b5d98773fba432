// The SVG chart: a horizontal bar chart of the reported values, sorted from
// the largest, 800 pixels wide. Every bar starts at the same x and its
// length is value / scale times the plot's width, where the scale is the
// largest value or interval end shown; whiskers show the intervals, and per
// output the bars of an input stand together, one colour per output, with a
// legend. Only SVG 1.1 elements and presentation attributes are used, so
// browsers and librsvg draw it alike. Names are escaped for XML and bytes
// that are not UTF-8 or are control characters are drawn as '?'.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "tool/report.h"
#include "tool/report_tables.h"

namespace {

constexpr int kWidth = 800;
constexpr int kTitleHeight = 40;
constexpr int kLegendRow = 18;
constexpr int kBarHeight = 16;
constexpr int kGroupGap = 10;
constexpr int kAxisHeight = 44;
constexpr int kValueRoom = 90;  // right of the longest bar
constexpr int kCharWidth = 7;   // of the 12-pixel font, roughly
constexpr const char* kColours[] = {"#4477aa", "#ee6677", "#228833", "#ccbb44",
                                    "#66ccee", "#aa3377", "#bbbbbb", "#000000"};
constexpr int kColourCount = static_cast<int>(std::size(kColours));

// Length of the UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80         ? 1
                  : (c >> 5) == 6  ? 2
                  : (c >> 4) == 14 ? 3
                  : (c >> 3) == 30 ? 4
                                   : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  return n;
}

std::string xml(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_length(s, i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 0 || (n == 1 && c < 0x20)) {
      out += '?';
      ++i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

// Characters of a name as drawn (UTF-8 sequences count once).
int drawn_length(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c >> 6) != 2;
  return n;
}

double shown(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// The grid's step: 1, 2 or 5 times a power of ten, such that 3 to 8 steps
// reach `top` with the least room to spare.
double tick_step(double top) {
  const double power = std::pow(10, std::floor(std::log10(top)));
  double best = 0, best_end = 0;
  for (double p : {power / 10, power})
    for (double m : {1.0, 2.0, 5.0}) {
      const double step = m * p;
      const double ticks = std::ceil(top / step * (1 - 1e-12));
      if (ticks < 3 || ticks > 8) continue;
      if (best == 0 || step * ticks < best_end) {
        best = step;
        best_end = step * ticks;
      }
    }
  return best > 0 ? best : power;
}

// Where everything stands: the scale, the grid and the rows of bars.
struct Layout {
  bool grouped = false;  // a bar per output
  int bars = 1;          // bars per input
  double scale = 1;      // the value at the plot's right end
  double step = 1;       // of the grid
  int ticks = 1;         // grid steps
  int left = 0;          // x of the bars' start
  int plot = 0;          // width of the plot
  int top = 0;           // y of the first row
  int group = 0;         // height of one input's rows
  int bottom = 0;        // y below the last row
  int height = 0;        // of the picture
};

Layout layout(const Report& r) {
  Layout l;
  l.grouped = r.per_output && !r.outputs.empty();
  l.bars = l.grouped ? static_cast<int>(r.outputs.size()) : 1;
  double scale = 0;
  for (const ReportInput& in : r.inputs) {
    if (l.grouped) {
      for (double v : in.per_output) scale = std::max(scale, shown(v));
      for (const ReportInterval& i : in.per_output_ci)
        scale = std::max(scale, shown(i.high));
    } else {
      scale = std::max(scale, shown(in.value));
      if (r.ci) scale = std::max(scale, shown(in.ci.high));
    }
  }
  if (scale <= 0) scale = 1;
  l.step = tick_step(scale);
  l.ticks = static_cast<int>(std::ceil(scale / l.step * (1 - 1e-12)));
  l.scale = l.step * l.ticks;
  int longest = 4;
  for (const ReportInput& in : r.inputs)
    longest = std::max(longest, drawn_length(in.name));
  l.left = std::min(16 + longest * kCharWidth, kWidth / 3);
  l.plot = kWidth - l.left - kValueRoom;
  const int legend = l.grouped ? kLegendRow * ((l.bars + 3) / 4) + 8 : 0;
  l.top = kTitleHeight + legend;
  l.group = l.bars * kBarHeight + kGroupGap;
  l.bottom = l.top + static_cast<int>(r.inputs.size()) * l.group;
  l.height = l.bottom + kAxisHeight + 10;
  return l;
}

// The frame, the title and, for grouped bars, the legend.
void write_head(const Report& r, const Layout& l, std::FILE* out) {
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
               "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
               "font-family=\"DejaVu Sans, Verdana, sans-serif\" "
               "font-size=\"12\">\n",
               kWidth, l.height, kWidth, l.height);
  std::fprintf(out,
               "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" "
               "fill=\"#ffffff\"/>\n",
               kWidth, l.height);
  std::fprintf(out,
               "<text x=\"%d\" y=\"24\" font-size=\"16\" font-weight=\"bold\" "
               "text-anchor=\"middle\">%s on %s</text>\n",
               kWidth / 2, xml(r.network).c_str(), xml(r.table).c_str());
  if (!l.grouped) return;
  for (int o = 0; o < l.bars; ++o) {
    const int x = l.left + (o % 4) * (l.plot / 4);
    const int y = kTitleHeight + (o / 4) * kLegendRow;
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" "
                 "fill=\"%s\"/><text x=\"%d\" y=\"%d\">%s</text>\n",
                 x, y, kColours[o % kColourCount], x + 16, y + 11,
                 xml(r.outputs[static_cast<std::size_t>(o)]).c_str());
  }
}

// Grid lines, the axis below the bars and the caption under it.
void write_axis(const Report& r, const Layout& l, std::FILE* out) {
  for (int t = 0; t <= l.ticks; ++t) {
    const double x = l.left + l.plot * t / static_cast<double>(l.ticks);
    std::fprintf(out,
                 "<line x1=\"%.2f\" y1=\"%d\" x2=\"%.2f\" y2=\"%d\" "
                 "stroke=\"#dddddd\" stroke-width=\"1\"/>\n"
                 "<text x=\"%.2f\" y=\"%d\" text-anchor=\"middle\" "
                 "fill=\"#555555\">%s</text>\n",
                 x, l.top - 4, x, l.bottom, x, l.bottom + 16,
                 xml(report_number(l.step * t, 6)).c_str());
  }
  std::string caption = r.normalise ? "mean" : "sum";
  if (l.grouped)
    caption += " of each output's absolute derivative";
  else
    caption += (r.flags & 1) ? " of the summed absolute derivatives"
                             : " of the largest absolute derivative";
  if (!l.grouped) caption += " over the outputs";
  if (r.ci)
    caption += "; whiskers: " + report_number(100 * r.level, 6) +
               " % bootstrap interval";
  std::fprintf(out,
               "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" "
               "fill=\"#555555\">%s</text>\n",
               l.left + l.plot / 2, l.bottom + 34, xml(caption).c_str());
}

// Bar b of input `in`, its row starting at y: the bar, the whiskers of its
// interval and its value.
void write_bar(const Report& r, const Layout& l, const ReportInput& in, int b,
               int y, std::FILE* out) {
  const std::size_t o = static_cast<std::size_t>(b);
  const double value = l.grouped ? in.per_output[o] : in.value;
  const double length = l.plot * shown(value) / l.scale;
  std::fprintf(out,
               "<rect class=\"bar\" x=\"%d\" y=\"%d\" width=\"%.3f\" "
               "height=\"%d\" fill=\"%s\"><title>%s</title></rect>\n",
               l.left, y + 1, length, kBarHeight - 2,
               l.grouped ? kColours[b % kColourCount] : kColours[0],
               xml(in.name + (l.grouped ? " " + r.outputs[o] : "")).c_str());
  double end = l.left + length;
  if (r.ci) {
    const ReportInterval i = l.grouped ? in.per_output_ci[o] : in.ci;
    if (std::isfinite(i.low) && std::isfinite(i.high)) {
      const double lo = l.left + l.plot * shown(i.low) / l.scale;
      const double hi = l.left + l.plot * shown(i.high) / l.scale;
      const double mid = y + kBarHeight / 2.0;
      std::fprintf(out,
                   "<path d=\"M%.3f %.2fH%.3fM%.3f %.2fV%.2fM%.3f "
                   "%.2fV%.2f\" stroke=\"#333333\" stroke-width=\"1.5\" "
                   "fill=\"none\"/>\n",
                   lo, mid, hi, lo, mid - 4, mid + 4, hi, mid - 4, mid + 4);
      end = std::max(end, hi);
    }
  }
  std::fprintf(out, "<text x=\"%.3f\" y=\"%.2f\" fill=\"#333333\">%s</text>\n",
               end + 4, y + kBarHeight / 2.0 + 4,
               xml(report_number(value, r.digits)).c_str());
}

}  // namespace

bool report_write_chart(const Report& r, std::FILE* out) {
  std::vector<std::size_t> order(r.inputs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return shown(r.inputs[a].value) > shown(r.inputs[b].value);
                   });
  const Layout l = layout(r);
  write_head(r, l, out);
  write_axis(r, l, out);
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const ReportInput& in = r.inputs[order[rank]];
    const int y0 = l.top + static_cast<int>(rank) * l.group;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n",
                 l.left - 8, y0 + l.bars * kBarHeight / 2 + 4,
                 xml(in.name).c_str());
    for (int b = 0; b < l.bars; ++b)
      write_bar(r, l, in, b, y0 + b * kBarHeight, out);
  }
  std::fputs("</svg>\n", out);
  return std::ferror(out) == 0;
}
