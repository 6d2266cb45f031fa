// JPEGs made by libjpeg for the decoding tests: a picture with edges,
// gradients and grain in the sampling, scans and restarts a test asks for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace mozarina::test {

using Bytes = std::vector<unsigned char>;

struct Scan {
    std::vector<int> Components;
    int Ss, Se, Ah, Al;
};

struct Encoding {
    const char* Name;
    int Width;
    int Height;
    int Components; // 1 gray, 3 YCbCr, 4 CMYK
    int H; // sampling of the first component
    int V;
    std::vector<Scan> Scans; // empty: libjpeg's own progression
    int Restart = 0; // MCUs between restart markers
    bool Baseline = false; // one scan; no progression
    bool Optimized = false; // Huffman tables made for the picture
    bool PlainBelow = false; // plain gray below the top half, so that little data lies there
};

// A picture with edges, gradients and grain, so that every band of
// coefficients has something in it.
inline Bytes Encode(const Encoding& e)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(e.Width);
    info.image_height = JDIMENSION(e.Height);
    info.input_components = e.Components;
    info.in_color_space = e.Components == 1 ? JCS_GRAYSCALE : e.Components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    info.comp_info[0].h_samp_factor = e.H;
    info.comp_info[0].v_samp_factor = e.V;
    info.restart_in_rows = 0;
    info.restart_interval = unsigned(e.Restart);
    info.optimize_coding = e.Optimized;
    std::vector<jpeg_scan_info> script;
    if (e.Scans.empty() && !e.Baseline) {
        jpeg_simple_progression(&info);
    } else if (!e.Baseline) {
        for (const Scan& s : e.Scans) {
            jpeg_scan_info scan {};
            scan.comps_in_scan = int(s.Components.size());
            for (std::size_t i = 0; i < s.Components.size(); ++i)
                scan.component_index[i] = s.Components[i];
            scan.Ss = s.Ss;
            scan.Se = s.Se;
            scan.Ah = s.Ah;
            scan.Al = s.Al;
            script.push_back(scan);
        }
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(e.Width) * std::size_t(e.Components));
    unsigned grain = 12345;
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < e.Width; ++x) {
            for (int c = 0; c < e.Components; ++c) {
                grain = grain * 1103515245u + 12345u;
                const int edge = ((x / 37 + y / 53) % 2) * 90;
                const int ramp = (x * (c + 1) + y * (3 - c)) % 160;
                row[std::size_t(x * e.Components + c)] = e.PlainBelow && 2 * y >= e.Height
                    ? JSAMPLE(128)
                    : JSAMPLE((edge + ramp + int(grain >> 27)) % 256);
            }
        }
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

} // namespace mozarina::test
