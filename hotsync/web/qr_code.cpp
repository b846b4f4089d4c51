#include "hotsync/web/qr_code.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qpc::web {
namespace {

struct QrFreer {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

constexpr const char* kUpperHalf = "\u2580";  // ▀
constexpr const char* kLowerHalf = "\u2584";  // ▄
constexpr const char* kFullBlock = "\u2588";  // █

}  // namespace

QrMatrix EncodeQr(std::string_view text) {
    const std::string terminated(text);
    // Version 0: the smallest that holds the text. QR_MODE_8 keeps every byte as it is (no kanji
    // conversion); case matters in a token.
    std::unique_ptr<QRcode, QrFreer> code(
        QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code)
        throw std::runtime_error(fmt::format("Não foi possível gerar o código QR de {} bytes: {}",
                                             text.size(), std::strerror(errno)));
    QrMatrix matrix;
    matrix.size = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * code->width;
    matrix.dark.resize(count);
    // Each byte describes one module; its lowest bit says dark, the others say what part of the
    // code (finder, timing, data) the module belongs to.
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

std::string QrAsText(const QrMatrix& matrix) {
    const int side = matrix.size + 2 * kQrQuietZone;
    auto light = [&](int row, int column) {
        const int r = row - kQrQuietZone, c = column - kQrQuietZone;
        if (row >= side) return false;  // below the last row: the terminal's background
        if (r < 0 || c < 0 || r >= matrix.size || c >= matrix.size) return true;  // quiet zone
        return !matrix.Dark(r, c);
    };
    std::string text;
    for (int row = 0; row < side; row += 2) {
        for (int column = 0; column < side; ++column) {
            const bool upper = light(row, column), lower = light(row + 1, column);
            text += upper && lower ? kFullBlock : upper ? kUpperHalf : lower ? kLowerHalf : " ";
        }
        text += '\n';
    }
    return text;
}

}  // namespace qpc::web
