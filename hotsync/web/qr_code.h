// QR codes of the pairing link, as a matrix of modules that the quorvel-devices command prints in
// a terminal and the window's devices dialog paints. Plain C++ over libqrencode (error correction
// level M: a phone still reads the code from a screen with some glare or a crease in a printout).
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qpc::web {

// The light margin every reader needs around a code, in modules, on each side.
inline constexpr int kQrQuietZone = 4;

// A square of modules, without the quiet zone; row-major, true for a dark module.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;

    bool Dark(int row, int column) const {
        return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                    static_cast<std::size_t>(column)];
    }
};

// The smallest code of level M that holds text (UTF-8 bytes as they are). Throws
// std::runtime_error when the text is too long for any code.
QrMatrix EncodeQr(std::string_view text);

// The code with its quiet zone as text lines for a terminal: two module rows per line, with the
// half blocks "▀", "▄", "█" and " " (UTF-8). The light modules are the blocks, drawn in the text
// colour, and the dark ones are left blank, in the background colour: on the usual dark terminal
// (light text on black) that is a dark code on a light square, as cameras expect. On a light
// terminal the code shows inverted, which most readers also take.
std::string QrAsText(const QrMatrix& matrix);

}  // namespace qpc::web
