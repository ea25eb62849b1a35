// SPDX-License-Identifier: MIT
// Searches a text database image taken from the input with keys taken from
// the input. The input is key lines, a NUL, then the image's bytes. The
// search runs on a heap copy of exactly the image's size, so that the
// sanitizer sees any read past its end; then the same image is installed as a
// language database and read through the public API, with decoration.
#include <string.h>

#include <string>
#include <vector>

#include "zqtest.h"

extern "C" {
#include "testhooks.h"
#include "textdb/textdb.h"
}

namespace {

std::vector<std::string> keyLines(const std::string &text) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start <= text.size() && keys.size() < 64) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        keys.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return keys;
}

// The text must start inside the image and end at a NUL inside it.
void checkInside(const char *text, const uint8_t *image, size_t size) {
    if (!text) return;
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    if (t < image + TEXTDB_HEADER_SIZE || t >= image + size || !memchr(t, 0, static_cast<size_t>(image + size - t)))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    if (!nul) return 0;
    std::vector<std::string> keys = keyLines(std::string(reinterpret_cast<const char *>(data), nul - data));
    size_t imageSize = size - static_cast<size_t>(nul + 1 - data);
    if (imageSize < TEXTDB_HEADER_SIZE) return 0;

    uint8_t *image = static_cast<uint8_t *>(malloc(imageSize));
    memcpy(image, nul + 1, imageSize);
    std::vector<const char *> found;
    for (const std::string &key : keys) {
        int32_t flag = -1;
        const char *text = findMmapVar(image + TEXTDB_HEADER_SIZE, imageSize, key.c_str(), &flag);
        checkInside(text, image, imageSize);
        if (text && flag != 0 && flag != 1) abort();
        found.push_back(text);
    }

    {
        zqtest::ScratchRoot root;
        zqtest::writeFile("proc/cmdline", "tooltip=2\n");
        zqtest::writeFile("etc/htmltext_fz.db", std::string(reinterpret_cast<const char *>(image), imageSize));
        zqtest::TestHost host;
        ZQ_Callbacks cb = host.callbacks();
        ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb); // opens the log
        if (ZQ_Interpreter_SetLanguage("fz") == 0) {
            for (size_t i = 0; i < keys.size(); ++i) {
                const char *text = ZQ_Interpreter_LookupDBField(keys[i].c_str());
                // Found through the API exactly when found in the copy (the
                // fallback database does not exist).
                if ((text != nullptr) != (found[i] != nullptr)) abort();
            }
        }
        ZQ_Interpreter_Destroy(interp);
        zqtest::resetProcess();
    }
    free(image);
    if (zqAllocLive != 0) abort();
    return 0;
}
