#include "plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double WIDTH = 1000, HEIGHT = 500;
constexpr double LEFT = 70, RIGHT = 20, TOP = 40, BOTTOM = 50; // margins

std::string number(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// What XML cannot hold as it is.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                out += c;
        }
    }
    return out;
}

// A round step for the axis, some 5 to 10 of them over the span.
double step_for(double span)
{
    double step = std::pow(10, std::floor(std::log10(std::max(span, 1e-6))));
    while (span / step > 10)
        step *= 2;
    while (span / step < 4)
        step /= 2;
    return step;
}

} // namespace

std::string gap_plot(const Timing& timing, const std::string& title)
{
    const auto& points = timing.points();
    const double pause_ms = static_cast<double>(timing.pause_fs()) / (FS_PER_S / 1000);
    double top_ms = std::max(pause_ms, 0.0);
    for (const Timing::Point& p : points) {
        if (!std::isnan(p.gap_ms))
            top_ms = std::max(top_ms, static_cast<double>(p.gap_ms));
    }
    // Room above the dots for the files' labels.
    top_ms = top_ms > 0 ? top_ms * 1.35 : 1;
    const double plot_w = WIDTH - LEFT - RIGHT, plot_h = HEIGHT - TOP - BOTTOM;
    const double n = std::max<double>(static_cast<double>(points.size()) - 1, 1);
    auto x_of = [&](size_t i) { return LEFT + plot_w * static_cast<double>(i) / n; };
    auto y_of = [&](double gap) {
        return TOP + plot_h * (1 - std::clamp(gap, 0.0, top_ms) / top_ms);
    };

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      number(WIDTH) + "\" height=\"" + number(HEIGHT) + "\" viewBox=\"0 0 " +
                      number(WIDTH) + " " + number(HEIGHT) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                      "<title>" +
                      escaped(title) +
                      "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + number(LEFT) + "\" y=\"24\" font-size=\"15\">" + escaped(title) +
           "</text>\n";
    // Axes, with the gap in ms up the side and the byte along the bottom.
    const double step = step_for(top_ms);
    for (double v = 0; v <= top_ms + 1e-9; v += step) {
        const std::string y = number(y_of(v));
        out += "<line class=\"grid\" x1=\"" + number(LEFT) + "\" y1=\"" + y + "\" x2=\"" +
               number(WIDTH - RIGHT) + "\" y2=\"" + y + "\" stroke=\"#ddd\"/>\n";
        char label[32];
        snprintf(label, sizeof label, "%g", v);
        out += "<text x=\"" + number(LEFT - 6) + "\" y=\"" + number(y_of(v) + 4) +
               "\" text-anchor=\"end\">" + label + "</text>\n";
    }
    out += "<text x=\"16\" y=\"" + number(TOP + plot_h / 2) + "\" transform=\"rotate(-90 16 " +
           number(TOP + plot_h / 2) +
           ")\" text-anchor=\"middle\">gap before the byte (ms)</text>\n"
           "<text x=\"" +
           number(LEFT + plot_w / 2) + "\" y=\"" + number(HEIGHT - 12) +
           "\" text-anchor=\"middle\">byte of the download, " + std::to_string(points.size()) +
           " in all</text>\n";
    out += "<rect x=\"" + number(LEFT) + "\" y=\"" + number(TOP) + "\" width=\"" + number(plot_w) +
           "\" height=\"" + number(plot_h) + "\" fill=\"none\" stroke=\"black\"/>\n";
    // Where each file begins; a label that would run into the one before
    // goes a line lower, so that short files close together stay readable.
    constexpr double CHAR_W = 7; // px, about, at the font size
    constexpr int LABEL_ROWS = 4;
    double row_end[LABEL_ROWS] = {};
    for (const auto& [at, label] : timing.file_starts()) {
        const double x = x_of(at);
        int row = 0;
        while (row < LABEL_ROWS - 1 && x < row_end[row])
            ++row;
        row_end[row] = x + 3 + CHAR_W * static_cast<double>(label.size()) + 6;
        out += "<line class=\"file\" x1=\"" + number(x) + "\" y1=\"" + number(TOP) + "\" x2=\"" +
               number(x) + "\" y2=\"" + number(TOP + plot_h) +
               "\" stroke=\"#88a\" stroke-dasharray=\"2 3\"/>\n<text class=\"file\" x=\"" +
               number(x + 3) + "\" y=\"" + number(TOP + 14 + 14 * row) + "\" fill=\"#446\">" +
               escaped(label) + "</text>\n";
    }
    if (pause_ms > 0) {
        const std::string y = number(y_of(pause_ms));
        out += "<line class=\"pause\" x1=\"" + number(LEFT) + "\" y1=\"" + y + "\" x2=\"" +
               number(WIDTH - RIGHT) + "\" y2=\"" + y +
               "\" stroke=\"green\" stroke-width=\"1.5\"/>\n<text x=\"" +
               number(WIDTH - RIGHT - 4) + "\" y=\"" + number(y_of(pause_ms) - 4) +
               "\" text-anchor=\"end\" fill=\"green\">pause</text>\n";
    }
    // The bytes on time as one path of short strokes, the others marked
    // one by one.
    std::string path;
    std::string marks;
    for (size_t i = 0; i < points.size(); ++i) {
        const Timing::Point& p = points[i];
        if (std::isnan(p.gap_ms))
            continue;
        const std::string x = number(x_of(i)), y = number(y_of(p.gap_ms));
        if (p.early)
            marks += "<circle class=\"early\" cx=\"" + x + "\" cy=\"" + y +
                     "\" r=\"4\" fill=\"none\" stroke=\"red\" stroke-width=\"1.5\"/>\n";
        if (p.framing_error)
            marks += "<rect class=\"framing-error\" x=\"" + number(x_of(i) - 4) + "\" y=\"" +
                     number(y_of(p.gap_ms) - 4) +
                     "\" width=\"8\" height=\"8\" fill=\"none\" stroke=\"orange\" "
                     "stroke-width=\"1.5\"/>\n";
        path += "M" + x + " " + y + "h0.5";
    }
    if (!path.empty())
        out += "<path class=\"gaps\" d=\"" + path +
               "\" stroke=\"#236\" stroke-width=\"2.5\" stroke-linecap=\"round\"/>\n";
    out += marks;
    // The key.
    out += "<text x=\"" + number(LEFT) + "\" y=\"" + number(HEIGHT - 30) +
           "\" font-size=\"11\">dots: gaps; green line: the pause; red circles: early bytes; "
           "orange squares: framing errors</text>\n";
    return out + "</svg>\n";
}
