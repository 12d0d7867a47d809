// SPDX-License-Identifier: Apache-2.0
// The verb table with every verb's help text.
#include "verbs.h"

#include <cstdio>
#include <cstring>

#include "cli.h"

namespace fpalg::tool {

namespace {

const Verb kVerbs[] = {
    {"version", "print the library version", "usage: fpalg version\n\nPrints the library's version string.\n",
     RunVersion},
    {"extract", "image(s) -> 512-byte template(s)",
     "usage: fpalg extract IMAGE -o TEMPLATE [--dump DIR] [--resample] [--allow-poor]\n"
     "       fpalg extract DIR_OR_FILES... -o OUTDIR [--resample]\n"
     "\n"
     "Extracts the minutiae template of each image and prints its quality score.\n"
     "With one image, -o names the template file; with a folder or several files,\n"
     "-o names a folder that receives one NAME.tpl per image (made if missing).\n"
     "  --dump DIR   (one image) write every intermediate plane as DIR/STAGE.pgm and\n"
     "               the minutia candidates after each step as DIR/STAGE.tsv\n"
     "  --resample   stretch the whole picture to 256 x 360 instead of centring on\n"
     "               the print (distorts the print's shape unless the picture has\n"
     "               the 256:360 proportions; for other resolutions give --dpi)\n"
     "  --dpi N      the images' resolution, over what the files state\n"
     "  --allow-poor keep templates of images too poor to enrol (fewer than 12\n"
     "               minutiae or under 20000 pixels of foreground), which are\n"
     "               otherwise refused with exit code 1\n"
     "Prints quality, minutia count and foreground area (pixels) of each image.\n",
     RunExtract},
    {"quality", "quality score 0..100 of image(s)",
     "usage: fpalg quality IMAGE_OR_DIR... [--resample]\n\nPrints each image's quality score (0..100).\n",
     RunQuality},
    {"match", "similarity and decision for two templates or images",
     "usage: fpalg match A B [--fmr RATE | --threshold SCORE] [--resample]\n"
     "       fpalg match PROBE FINGER.fpe [--fmr RATE | --threshold SCORE]\n"
     "       fpalg match --matrix FILES_OR_DIRS...\n"
     "\n"
     "A and B are templates (512-byte files) or images (extracted first). Prints\n"
     "the matcher's score (0 or more), the similarity 0.0..1.0 (score / 100, at\n"
     "most 1), the decision (match or no match) at the score threshold whose\n"
     "false-match rate is RATE (default 1e-4, from the library's calibration),\n"
     "and the false-match rate of the score itself. --threshold decides at a raw\n"
     "score instead. Against an enrolment file (fpalg enrol) the score is the\n"
     "best over its impressions and the rate allows for their number.\n"
     "The exit code is 0 whatever the decision (1 only when a file fails).\n"
     "--json keys: score, similarity, threshold, fmr, decision (true/false).\n"
     "With --matrix prints the score matrix of all given items; cells of items\n"
     "that could not be read or were refused say so, and the exit code is 1.\n",
     RunMatch},
    {"enrol", "impressions of one finger -> enrolment file",
     "usage: fpalg enrol IMAGES_OR_TEMPLATES... -o FINGER.fpe [--allow-poor] [--resample]\n"
     "\n"
     "Enrols 1 to 8 impressions of one finger into FINGER.fpe for\n"
     "`fpalg match PROBE FINGER.fpe`. Images too poor to enrol (fewer than 12\n"
     "minutiae or under 20000 pixels of foreground) are refused unless\n"
     "--allow-poor. Nothing is written unless every impression is taken.\n",
     RunEnrol},
    {"identify", "rank a gallery against one probe",
     "usage: fpalg identify PROBE GALLERY [--top K] [--threshold T | --fmr F] [--fused]\n"
     "                      [--resample]\n"
     "\n"
     "PROBE is an image or template; GALLERY a gallery file (fpalg gallery build)\n"
     "or a folder of templates and/or images. Prints the K best entries (default\n"
     "10, 0 for all) scoring at least T (default 0), best first, ties by id, with\n"
     "the search time. The list is exactly what comparing PROBE with every entry\n"
     "gives.\n"
     "  --threshold T   least raw score of a candidate\n"
     "  --fmr F         least score by false-match rate per comparison (the\n"
     "                  threshold `fpalg match --fmr F` decides at); over N\n"
     "                  entries a non-mate passes with probability at most N x F\n"
     "  --fused         one row per finger: entries sharing a name (the\n"
     "                  impressions of an enrolment file) count as one finger,\n"
     "                  scored by its best impression, shown with that one's id\n",
     RunIdentify},
    {"gallery", "build or describe a gallery file",
     "usage: fpalg gallery build DIR_OR_FILES... -o G.fpg [--resample]\n"
     "       fpalg gallery derive DIR_OR_FILES... -n N -o G.fpg [--seed S]\n"
     "       fpalg gallery info G.fpg\n"
     "\n"
     "build: one entry per template or image (extracted first) and one per\n"
     "impression of an enrolment file (.fpe); ids count up in the sorted file\n"
     "list, the name is the file name without the extension (shared by an\n"
     "enrolment's impressions, for `identify --fused`).\n"
     "derive: N entries made from the given prints by turning them by up to 20\n"
     "degrees, moving them by up to 20 pixels and dropping a tenth of their\n"
     "minutiae (entry k from print k mod the number of prints, named PRINT~k),\n"
     "for trying searches at scale.\n"
     "info: entries, memory, and the time to open and check the file.\n",
     RunGallery},
    {"compress", "image -> compressed stream",
     "usage: fpalg compress IMAGE -o STREAM [--codec wsq|ezw|wsq-standard] [--rate R]\n"
     "                      [--bitrate B]\n"
     "\n"
     "wsq (default): fpalg's own wavelet stream, at most 9323 bytes for 256 x 360;\n"
     "     not the standard WSQ file format, which other tools read.\n"
     "ezw: the embedded zerotree codec, exactly width x height / R bytes\n"
     "     (R from 1 to 255, default 8). EZW codes any image size as read.\n"
     "wsq-standard: a standard WSQ file (the FBI's fingerprint format) at B bits\n"
     "     per pixel (default 0.75, about 15:1), with a NISTCOM comment stating\n"
     "     the image's resolution (--dpi, else what the file states, else 500 ppi).\n"
     "     Codes any image of 32 to 65535 pixels a side as read.\n",
     RunCompress},
    {"decompress", "compressed stream -> image",
     "usage: fpalg decompress STREAM -o IMAGE [--compare ORIGINAL] [--max-pixels N]\n"
     "\n"
     "Decodes fpalg's own wavelet stream, an EZW stream or a standard WSQ file\n"
     "(told apart by their markers) and writes the image in the format IMAGE's\n"
     "name ends in: .pgm (or none), .png, .jpg, .bmp. A standard file's NISTCOM\n"
     "resolution is reported.\n"
     "  --compare ORIGINAL   print the PSNR against the original image\n"
     "  --max-pixels N       refuse, before decoding, a stream declaring more than\n"
     "                       N pixels (default 16000000, 4000 x 4000)\n",
     RunDecompress},
    {"bmp", "image -> 8-bit Windows bitmap",
     "usage: fpalg bmp IMAGE -o FILE.bmp [--red]\n\n  --red   mark the dark pixels in red\n", RunBmp},
    {"stretch", "resample an image",
     "usage: fpalg stretch IMAGE -W WIDTH -H HEIGHT -o OUT\n"
     "\n"
     "Resamples IMAGE (as read, any size from 16 to 1024 per side) to WIDTH x HEIGHT\n"
     "(16..1024) and writes it in the format OUT's name ends in: .pgm (or none),\n"
     ".png, .jpg, .bmp.\n",
     RunStretch},
    {"show", "picture of the extraction",
     "usage: fpalg show IMAGE -o PICTURE.png|PICTURE.jpg [--resample]\n"
     "\n"
     "Draws the image with the outline of the fingerprint area, the ridge skeleton\n"
     "and every kept minutia: ridge endings in red, bifurcations in green, each with\n"
     "a tick along its direction. The picture is twice the image's size, PNG or\n"
     "JPEG by its name.\n",
     RunShow},
    {"eval", "verification error rates of a folder",
     "usage: fpalg eval DIR [--protocol fvc|all] [--fmr LIST] [--scores FILE.tsv]\n"
     "                [--plot FILE.png] [--resample]\n"
     "\n"
     "DIR holds images named FINGER_IMPRESSION.EXT. Genuine comparisons: every pair\n"
     "of impressions of one finger. Impostor: with --protocol fvc (default) the\n"
     "first impressions of different fingers; with all, every impression against\n"
     "every impression of the other fingers. Prints the equal error rate and the\n"
     "FNMR at each FMR of LIST (default 1e-2,1e-3), with 95 % intervals; an FMR\n"
     "below 1 / (impostor pairs) cannot be measured and is flagged with a warning.\n"
     "Refuses (exit 1) a folder without genuine or without impostor pairs.\n"
     "  --scores FILE.tsv  every pair's files, kind and score\n"
     "  --plot FILE.png    score histograms and the DET curve in one picture\n",
     RunEval},
    {"synth", "make a synthetic fingerprint population",
     "usage: fpalg synth -o DIR --fingers N --impressions M [--seed S]\n"
     "\n"
     "Writes FINGER_IMPRESSION.pgm (256 x 360) and FINGER_IMPRESSION.minutiae.tsv\n"
     "(ground truth: x, y, direction 0..239, type) for N fingers x M impressions.\n"
     "The same seed gives the same images on every machine.\n",
     RunSynth},
    {"convert", "templates <-> ISO/ANSI minutiae records",
     "usage: fpalg convert IN -o OUT --to iso|ansi|fpalg [--view N] [--finger N]\n"
     "\n"
     "IN is an fpalg template (512 bytes), a finger minutiae record of ISO/IEC\n"
     "19794-2:2005 or ANSI INCITS 378-2004 (told apart by their layout), or an\n"
     "image (extracted first). --to iso or ansi writes a one-view record at 500 ppi;\n"
     "--to fpalg a template the matcher compares. Records made from an image carry\n"
     "the ridge ending / bifurcation type of each minutia; from a template, type\n"
     "\"other\" (templates keep no type). A record converted to iso or ansi keeps\n"
     "every view, type, quality and extended data; only the header and the angle\n"
     "unit change (ISO to ANSI rounds angles to 2 degrees).\n"
     "  --view N     finger view of a record to make a template of (default 0)\n"
     "  --finger N   finger code 1..10 of a record made from an image (default 0)\n",
     RunConvert},
};

}  // namespace

const Verb* Verbs(int* count) {
  *count = static_cast<int>(sizeof kVerbs / sizeof kVerbs[0]);
  return kVerbs;
}

const Verb* FindVerb(const char* name) {
  for (const Verb& v : kVerbs) {
    if (std::strcmp(v.name, name) == 0) return &v;
  }
  return nullptr;
}

int VerbHelp(const char* name) {
  const Verb* v = FindVerb(name);
  if (!v) {
    std::fprintf(stderr, "fpalg: unknown verb '%s'\n", name);
    return kExitUsage;
  }
  std::fputs(v->usage, stdout);
  return kExitOk;
}

int UsageError(const char* verb, const std::string& message) {
  std::fprintf(stderr, "fpalg %s: %s\n", verb, message.c_str());
  const Verb* v = FindVerb(verb);
  if (v) {
    const char* nl = std::strchr(v->usage, '\n');
    std::fprintf(stderr, "%.*s\n", nl ? static_cast<int>(nl - v->usage) : 0, v->usage);
  }
  return kExitUsage;
}

}  // namespace fpalg::tool
