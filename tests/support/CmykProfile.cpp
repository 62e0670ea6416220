// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CmykProfile.h"

#include <algorithm>
#include <lcms2.h>
#include <memory>

namespace quillo::test {

namespace {

// Builds a CMYK output profile in memory by sampling two conversions, ink to Lab and Lab to ink,
// onto lookup grids. plainInkCmykProfile makes a pair of sRGB/Lab transforms and addTable hands
// them as cargo to the samplers, which lcms2 calls once per grid node. The tables keep the sampled
// numbers, so the transforms must live through sampling but not as long as the profile. A table or
// tag that can't be written leaves the returned array empty.
struct Transforms {
    cmsHTRANSFORM toLab = nullptr;
    cmsHTRANSFORM fromLab = nullptr;
};

// CMYK (16-bit) -> Lab (16-bit encoding) through the ink model and sRGB.
cmsInt32Number inkToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const double k = in[3] / 65535.0;
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        // Ink and black each scale the light that is left: full cyan alone gives RGB (0, 1, 1),
        // and with k at 1 the result is 0 in all three channels.
        rgb[i] = (1.0 - in[i] / 65535.0) * (1.0 - k);
    }
    cmsCIELab lab;
    cmsDoTransform(static_cast<Transforms*>(cargo)->toLab, rgb, &lab, 1);
    // Encodes for the version 4 Lab range, where L* 100 is 65535; this goes with the profile
    // version set below.
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// Lab -> CMYK: the complement of the sRGB colour, without black.
cmsInt32Number labToInk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(static_cast<Transforms*>(cargo)->fromLab, &lab, rgb, 1);
    for (int i = 0; i < 3; ++i) {
        // Lab colours outside sRGB give components below 0 or above 1, and the clamp keeps the
        // cast in range. Adding 0.5 rounds: 0.25 becomes 0.75 * 65535 + 0.5 = 49151.75, stored as
        // 49151.
        out[i] = cmsUInt16Number(std::clamp(1.0 - rgb[i], 0.0, 1.0) * 65535.0 + 0.5);
    }
    out[3] = 0;
    return TRUE;
}

// The sampler runs for grid to the power of ins nodes: 9^4 = 6561 for the ink tables, 17^3 = 4913
// for the Lab ones.
bool addTable(cmsHPROFILE profile, cmsTagSignature tag, int grid, int ins, int outs,
              cmsSAMPLER16 sampler, Transforms* transforms) {
    cmsContext context = cmsGetProfileContextID(profile);
    cmsPipeline* pipeline = cmsPipelineAlloc(context, ins, outs);
    if (!pipeline) {
        return false;
    }
    // The ICC table types want curves around the grid; identity ones here.
    cmsStage* table = cmsStageAllocCLut16bit(context, grid, ins, outs, nullptr);
    // Until it is inserted, the table belongs to this function, so a failed sampling frees it
    // apart from the pipeline.
    if (!table || !cmsStageSampleCLut16bit(table, sampler, transforms, 0)) {
        if (table) {
            cmsStageFree(table);
        }
        cmsPipelineFree(pipeline);
        return false;
    }
    const bool ok = cmsPipelineInsertStage(pipeline, cmsAT_END,
                                           cmsStageAllocToneCurves(context, ins, nullptr)) &&
                    cmsPipelineInsertStage(pipeline, cmsAT_END, table) &&
                    cmsPipelineInsertStage(pipeline, cmsAT_END,
                                           cmsStageAllocToneCurves(context, outs, nullptr)) &&
                    cmsWriteTag(profile, tag, pipeline);
    cmsPipelineFree(pipeline); // frees the stages it holds
    return ok;
}

} // namespace

QByteArray plainInkCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    // With double formats RGB runs from 0 to 1 and Lab is in its real units, as the samplers
    // expect.
    Transforms transforms{
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
        cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    QByteArray bytes;
    if (transforms.toLab && transforms.fromLab && profile) {
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", "Plain ink CMYK (tests)");
        const bool ok = cmsWriteTag(profile, cmsSigProfileDescriptionTag, description) &&
                        cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
                        // Tables for the perceptual and the relative colorimetric intent:
                        // libvips asks the profile whether it has the one it uses.
                        addTable(profile, cmsSigAToB0Tag, 9, 4, 3, inkToLab, &transforms) &&
                        addTable(profile, cmsSigAToB1Tag, 9, 4, 3, inkToLab, &transforms) &&
                        addTable(profile, cmsSigBToA0Tag, 17, 3, 4, labToInk, &transforms) &&
                        addTable(profile, cmsSigBToA1Tag, 17, 3, 4, labToInk, &transforms);
        cmsMLUfree(description);
        cmsUInt32Number size = 0;
        // The first save, with no buffer, just reports the size; the second fills the bytes.
        if (ok && cmsSaveProfileToMem(profile, nullptr, &size)) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
                bytes.clear();
            }
        }
    }
    if (profile) {
        cmsCloseProfile(profile);
    }
    for (cmsHTRANSFORM t : {transforms.toLab, transforms.fromLab}) {
        if (t) {
            cmsDeleteTransform(t);
        }
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

} // namespace quillo::test
