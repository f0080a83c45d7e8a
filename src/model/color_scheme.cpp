#include "model/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace qv {

namespace {

// Every step below follows the published formulas operation by operation:
// the reference colours are whole sRGB values, and a differently ordered sum
// is enough to move a tone across a rounding boundary.

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = 3.14159265358979323846;

// Half-away-from-zero rounding is not what the published algorithm uses;
// it rounds halves upwards.
double roundHalfUp(double x) { return std::floor(x + 0.5); }

double signum(double x) { return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0); }
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }
double clampDouble(double lo, double hi, double x) { return x < lo ? lo : (x > hi ? hi : x); }
double toRadians(double degrees) { return degrees / 180.0 * kPi; }
double toDegrees(double radians) { return radians * 180.0 / kPi; }

double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

int sanitizeDegreesInt(int degrees)
{
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

Vec3 matrixMultiply(const Vec3 &row, const Mat3 &m)
{
    return {row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
            row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
            row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2]};
}

// --- sRGB, XYZ and L*a*b* -------------------------------------------------

constexpr Mat3 kSrgbToXyz{{{0.41233895, 0.35762064, 0.18051042},
                           {0.2126, 0.7152, 0.0722},
                           {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 kXyzToSrgb{{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                           {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                           {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

int redOf(quint32 argb) { return int((argb >> 16) & 0xFF); }
int greenOf(quint32 argb) { return int((argb >> 8) & 0xFF); }
int blueOf(quint32 argb) { return int(argb & 0xFF); }
quint32 argbFromRgb(int r, int g, int b)
{
    return 0xFF000000u | (quint32(r & 0xFF) << 16) | (quint32(g & 0xFF) << 8) | quint32(b & 0xFF);
}

// 0..255 -> linear 0..100
double linearized(int component)
{
    const double normalized = component / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// linear 0..100 -> 0..255 without rounding
double trueDelinearized(double component)
{
    const double normalized = component / 100.0;
    double delinearized;
    if (normalized <= 0.0031308)
        delinearized = normalized * 12.92;
    else
        delinearized = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return delinearized * 255.0;
}

int delinearized(double component)
{
    const double v = roundHalfUp(trueDelinearized(component));
    return int(clampDouble(0.0, 255.0, v));
}

quint32 argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 xyzFromArgb(quint32 argb)
{
    return matrixMultiply({linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))}, kSrgbToXyz);
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    if (t > e)
        return std::cbrt(t);
    return (kappa * t + 16) / 116;
}

double labInvf(double ft)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    if (ft3 > e)
        return ft3;
    return (116 * ft - 16) / kappa;
}

double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }
double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }
double lstarFromArgb(quint32 argb) { return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0; }

quint32 argbFromLstar(double lstar)
{
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

Vec3 labFromArgb(quint32 argb)
{
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / kWhitePointD65[0]);
    const double fy = labF(xyz[1] / kWhitePointD65[1]);
    const double fz = labF(xyz[2] / kWhitePointD65[2]);
    return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// --- CAM16 ------------------------------------------------------------------

constexpr Mat3 kXyzToCam16Rgb{{{0.401288, 0.650173, -0.051461},
                               {-0.250268, 1.204414, 0.045854},
                               {-0.002079, 0.048952, 0.953127}}};

// sRGB viewing conditions: D65 white, a mid-grey background, average surround.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    static const ViewingConditions &standard()
    {
        static const ViewingConditions vc = make(kWhitePointD65, 200.0 / kPi * yFromLstar(50.0) / 100.0, 50.0, 2.0);
        return vc;
    }

    static ViewingConditions make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround)
    {
        backgroundLstar = std::max(0.1, backgroundLstar);
        const auto &m = kXyzToCam16Rgb;
        const Vec3 &xyz = whitePoint;
        const double rW = xyz[0] * m[0][0] + xyz[1] * m[0][1] + xyz[2] * m[0][2];
        const double gW = xyz[0] * m[1][0] + xyz[1] * m[1][1] + xyz[2] * m[1][2];
        const double bW = xyz[0] * m[2][0] + xyz[1] * m[2][1] + xyz[2] * m[2][2];
        const double f = 0.8 + surround / 10.0;
        const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = clampDouble(0.0, 1.0, d);
        const double nc = f;
        const Vec3 rgbD{d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        const double n = yFromLstar(backgroundLstar) / whitePoint[1];
        const double z = 1.48 + std::sqrt(n);
        const double nbb = 0.725 / std::pow(n, 0.2);
        const double ncb = nbb;
        const Vec3 factors{std::pow(fl * rgbD[0] * rW / 100.0, 0.42), std::pow(fl * rgbD[1] * gW / 100.0, 0.42),
                           std::pow(fl * rgbD[2] * bW / 100.0, 0.42)};
        const Vec3 rgbA{400.0 * factors[0] / (factors[0] + 27.13), 400.0 * factors[1] / (factors[1] + 27.13),
                        400.0 * factors[2] / (factors[2] + 27.13)};
        const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
        return {n, aw, nbb, ncb, c, nc, fl, std::pow(fl, 0.25), z, rgbD};
    }
};

struct Cam16HueChroma {
    double hue;
    double chroma;
};

Cam16HueChroma cam16FromArgb(quint32 argb)
{
    const ViewingConditions &vc = ViewingConditions::standard();
    const double redL = linearized(redOf(argb));
    const double greenL = linearized(greenOf(argb));
    const double blueL = linearized(blueOf(argb));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;

    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;

    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;

    const double rAF = std::pow(vc.fl * std::abs(rD) / 100.0, 0.42);
    const double gAF = std::pow(vc.fl * std::abs(gD) / 100.0, 0.42);
    const double bAF = std::pow(vc.fl * std::abs(bD) / 100.0, 0.42);
    const double rA = signum(rD) * 400.0 * rAF / (rAF + 27.13);
    const double gA = signum(gD) * 400.0 * gAF / (gAF + 27.13);
    const double bA = signum(bD) * 400.0 * bAF / (bAF + 27.13);

    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double atanDegrees = std::atan2(b, a) * 180.0 / kPi;
    const double hue = atanDegrees < 0 ? atanDegrees + 360.0 : (atanDegrees >= 360 ? atanDegrees - 360.0 : atanDegrees);

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos(toRadians(huePrime) + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    const double chroma = alpha * std::sqrt(j / 100.0);
    return {hue, chroma};
}

// --- Solving hue, chroma and tone to an sRGB colour --------------------------

constexpr Mat3 kScaledDiscountFromLinrgb{{{0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
                                          {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
                                          {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076}}};
constexpr Mat3 kLinrgbFromScaledDiscount{{{1373.2198709594231, -1100.4251190754821, -7.278681089101213},
                                          {-271.815969077903, 559.6580465940733, -32.46047482791194},
                                          {1.9622899599665666, -57.173814538844006, 308.7233197812385}}};
constexpr Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};

// Linear values halfway between neighbouring 8-bit sRGB values: the planes
// where a channel's rounded value changes.
const std::array<double, 255> &criticalPlanes()
{
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> p{};
        for (int i = 0; i < 255; ++i) {
            const double normalized = (i + 0.5) / 255.0;
            p[size_t(i)] = normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                                     : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
        return p;
    }();
    return planes;
}

double sanitizeRadians(double angle) { return std::fmod(angle + kPi * 8, kPi * 2); }

double chromaticAdaptation(double component)
{
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

double hueOf(const Vec3 &linrgb)
{
    const Vec3 scaledDiscount = matrixMultiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

bool areInCyclicOrder(double a, double b, double c)
{
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

double intercept(double source, double mid, double target) { return (mid - source) / (target - source); }

Vec3 lerpPoint(const Vec3 &source, double t, const Vec3 &target)
{
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, size_t axis)
{
    return lerpPoint(source, intercept(source[axis], coordinate, target[axis]), target);
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// The n-th corner of the plane of constant luminance `y` through the RGB
// cube, or {-1,-1,-1} when that edge misses the cube.
Vec3 nthVertex(double y, int n)
{
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
}

std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue)
{
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = mid;
            right = mid;
            leftHue = midHue;
            rightHue = midHue;
            initialized = true;
            continue;
        }
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3 &a, const Vec3 &b)
{
    return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

int criticalPlaneBelow(double x) { return int(std::floor(x - 0.5)); }
int criticalPlaneAbove(double x) { return int(std::ceil(x - 0.5)); }

// The most chromatic displayable colour of the hue on the luminance plane:
// bisection along the cube's surface between critical planes.
Vec3 bisectToLimit(double y, double targetHue)
{
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (size_t axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane;
        int rPlane;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        for (int i = 0; i < 8; ++i) {
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const double midPlaneCoordinate = criticalPlanes()[size_t(mPlane)];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return midpoint(left, right);
}

double inverseChromaticAdaptation(double adapted)
{
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// Newton iteration on J for an exact answer; 0 when the colour is outside
// the sRGB gamut.
quint32 findResultByJ(double hueRadians, double chroma, double y)
{
    double j = std::sqrt(y) * 11.0;
    const ViewingConditions &vc = ViewingConditions::standard();
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int iterationRound = 0; iterationRound < 5; ++iterationRound) {
        const double jNormalized = j / 100.0;
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled{inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                          inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = matrixMultiply(scaled, kLinrgbFromScaledDiscount);
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        if (iterationRound == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

quint32 solveToArgb(double hueDegrees, double chroma, double lstar)
{
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    hueDegrees = sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180 * kPi;
    const double y = yFromLstar(lstar);
    const quint32 exact = findResultByJ(hueRadians, chroma, y);
    if (exact != 0)
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// --- Contrast ---------------------------------------------------------------

double ratioOfYs(double y1, double y2)
{
    const double lighter = std::max(y1, y2);
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double t1, double t2) { return ratioOfYs(yFromLstar(t1), yFromLstar(t2)); }

constexpr double kContrastRatioEpsilon = 0.04;
constexpr double kLuminanceGamutMapTolerance = 0.4;

// The darkest tone lighter than `tone` reaching `ratio`, or -1.
double lighterTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    if (lightY < 0.0 || lightY > 100.0)
        return -1.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > kContrastRatioEpsilon)
        return -1.0;
    const double value = lstarFromY(lightY) + kLuminanceGamutMapTolerance;
    if (value < 0 || value > 100)
        return -1.0;
    return value;
}

// The lightest tone darker than `tone` reaching `ratio`, or -1.
double darkerTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    if (darkY < 0.0 || darkY > 100.0)
        return -1.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > kContrastRatioEpsilon)
        return -1.0;
    const double value = lstarFromY(darkY) - kLuminanceGamutMapTolerance;
    if (value < 0 || value > 100)
        return -1.0;
    return value;
}

double lighterUnsafe(double tone, double ratio)
{
    const double safe = lighterTone(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double darkerUnsafe(double tone, double ratio) { return std::max(0.0, darkerTone(tone, ratio)); }

bool tonePrefersLightForeground(double tone) { return roundHalfUp(tone) < 60; }

// The tone reaching `ratio` against a background tone, on the side the
// background favours.
double foregroundTone(double bgTone, double ratio)
{
    const double lighter = lighterUnsafe(bgTone, ratio);
    const double darker = darkerUnsafe(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // Both sides may fall short of a very high ratio; then the light
        // side wins when the two are nearly equal.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighter : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// --- Temperature and disliked colours ----------------------------------------

// Dark yellow-greens read as unpleasant; lighten them.
Hct fixIfDisliked(const Hct &hct)
{
    const double hue = roundHalfUp(hct.hue);
    const bool disliked = hue >= 90.0 && hue <= 111.0 && roundHalfUp(hct.chroma) > 16.0 && roundHalfUp(hct.tone) < 65.0;
    return disliked ? Hct::from(hct.hue, hct.chroma, 70.0) : hct;
}

double rawTemperature(const Hct &color)
{
    const Vec3 lab = labFromArgb(color.toArgb());
    const double hue = sanitizeDegrees(toDegrees(std::atan2(lab[2], lab[1])));
    const double chroma = std::hypot(lab[1], lab[2]);
    return -0.5 + 0.02 * std::pow(chroma, 1.07) * std::cos(toRadians(sanitizeDegrees(hue - 50.0)));
}

bool isBetween(double angle, double a, double b)
{
    if (a < b)
        return a <= angle && angle <= b;
    return a <= angle || angle <= b;
}

// Warm/cool relations among the colours sharing the input's chroma and tone.
class TemperatureCache {
public:
    explicit TemperatureCache(const Hct &input) : m_input(input), m_inputTemp(rawTemperature(input))
    {
        for (int hue = 0; hue <= 360; ++hue) {
            const Hct hct = Hct::from(hue, input.chroma, input.tone);
            m_byHue.push_back(hct);
            m_tempByHue.push_back(rawTemperature(hct));
        }
        // Coldest and warmest over the hue circle and the input itself; the
        // sort is stable, so ties keep hue order with the input last.
        std::vector<int> order(362);
        for (int i = 0; i < 362; ++i)
            order[size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return tempOf(a) < tempOf(b); });
        m_coldest = order.front();
        m_warmest = order.back();
    }

    Hct complement() const
    {
        const double coldestHue = hctOf(m_coldest).hue;
        const double coldestTemp = tempOf(m_coldest);
        const double warmestHue = hctOf(m_warmest).hue;
        const double warmestTemp = tempOf(m_warmest);
        const double range = warmestTemp - coldestTemp;
        const bool startHueIsColdestToWarmest = isBetween(m_input.hue, coldestHue, warmestHue);
        const double startHue = startHueIsColdestToWarmest ? warmestHue : coldestHue;
        const double endHue = startHueIsColdestToWarmest ? coldestHue : warmestHue;
        const double directionOfRotation = 1.0;
        double smallestError = 1000.0;
        int answer = int(roundHalfUp(m_input.hue));
        const double complementRelativeTemp = 1.0 - relativeTemperature(kInput);
        for (double hueAddend = 0.0; hueAddend <= 360.0; hueAddend += 1.0) {
            const double hue = sanitizeDegrees(startHue + directionOfRotation * hueAddend);
            if (!isBetween(hue, startHue, endHue))
                continue;
            const int possible = int(roundHalfUp(hue));
            const double relativeTemp = (m_tempByHue[size_t(possible)] - coldestTemp) / range;
            const double error = std::abs(complementRelativeTemp - relativeTemp);
            if (error < smallestError) {
                smallestError = error;
                answer = possible;
            }
        }
        return m_byHue[size_t(answer)];
    }

    // `count` colours around the input, spread evenly in temperature over
    // `divisions` steps of the hue circle.
    std::vector<Hct> analogous(int count, int divisions) const
    {
        const int startHue = int(roundHalfUp(m_input.hue));
        double lastTemp = relativeTemperature(startHue);
        std::vector<int> allColors{startHue};

        double absoluteTotalTempDelta = 0.0;
        for (int i = 0; i < 360; ++i) {
            const int hue = sanitizeDegreesInt(startHue + i);
            const double temp = relativeTemperature(hue);
            absoluteTotalTempDelta += std::abs(temp - lastTemp);
            lastTemp = temp;
        }

        int hueAddend = 1;
        const double tempStep = absoluteTotalTempDelta / divisions;
        double totalTempDelta = 0.0;
        lastTemp = relativeTemperature(startHue);
        while (int(allColors.size()) < divisions) {
            const int hue = sanitizeDegreesInt(startHue + hueAddend);
            const double temp = relativeTemperature(hue);
            totalTempDelta += std::abs(temp - lastTemp);
            double desired = double(allColors.size()) * tempStep;
            bool indexSatisfied = totalTempDelta >= desired;
            int indexAddend = 1;
            while (indexSatisfied && int(allColors.size()) < divisions) {
                allColors.push_back(hue);
                desired = double(int(allColors.size()) + indexAddend) * tempStep;
                indexSatisfied = totalTempDelta >= desired;
                ++indexAddend;
            }
            lastTemp = temp;
            ++hueAddend;
            if (hueAddend > 360) {
                while (int(allColors.size()) < divisions)
                    allColors.push_back(hue);
                break;
            }
        }

        const int size = int(allColors.size());
        auto at = [&](int index) {
            while (index < 0)
                index += size;
            if (index >= size)
                index %= size;
            return m_byHue[size_t(allColors[size_t(index)])];
        };
        std::vector<Hct> answers{m_input};
        const int ccwCount = int(std::floor((count - 1.0) / 2.0));
        for (int i = 1; i < ccwCount + 1; ++i)
            answers.insert(answers.begin(), at(-i));
        const int cwCount = count - ccwCount - 1;
        for (int i = 1; i < cwCount + 1; ++i)
            answers.push_back(at(i));
        return answers;
    }

private:
    static constexpr int kInput = 361; // index of the input after the 361 hues

    const Hct &hctOf(int index) const { return index == kInput ? m_input : m_byHue[size_t(index)]; }
    double tempOf(int index) const { return index == kInput ? m_inputTemp : m_tempByHue[size_t(index)]; }

    double relativeTemperature(int index) const
    {
        const double range = tempOf(m_warmest) - tempOf(m_coldest);
        const double differenceFromColdest = tempOf(index) - tempOf(m_coldest);
        if (range == 0.0)
            return 0.5;
        return differenceFromColdest / range;
    }

    Hct m_input;
    double m_inputTemp;
    std::vector<Hct> m_byHue;
    std::vector<double> m_tempByHue;
    int m_coldest = 0;
    int m_warmest = 0;
};

// --- Scheme -----------------------------------------------------------------

struct Palettes {
    TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;
};

// The hue rotation for the first range of `hues` that holds the source hue
// strictly inside it; a source hue on a boundary stays as it is.
double rotatedHue(double sourceHue, const std::vector<double> &hues, const std::vector<double> &rotations)
{
    for (size_t i = 0; i + 1 < hues.size(); ++i) {
        if (hues[i] < sourceHue && sourceHue < hues[i + 1])
            return sanitizeDegrees(sourceHue + rotations[i]);
    }
    return sourceHue;
}

Palettes palettesFor(const Hct &source, SchemeVariant variant)
{
    const double hue = source.hue;
    const double chroma = source.chroma;
    Palettes p;
    p.error = TonalPalette::of(25.0, 84.0);
    switch (variant) {
    case SchemeVariant::tonalSpot:
        p.primary = TonalPalette::of(hue, 36.0);
        p.secondary = TonalPalette::of(hue, 16.0);
        p.tertiary = TonalPalette::of(sanitizeDegrees(hue + 60.0), 24.0);
        p.neutral = TonalPalette::of(hue, 6.0);
        p.neutralVariant = TonalPalette::of(hue, 8.0);
        break;
    case SchemeVariant::fidelity:
    case SchemeVariant::content: {
        p.primary = TonalPalette::of(hue, chroma);
        p.secondary = TonalPalette::of(hue, std::max(chroma - 32.0, chroma * 0.5));
        const TemperatureCache temperatures(source);
        const Hct tertiary = variant == SchemeVariant::fidelity ? temperatures.complement()
                                                                 : temperatures.analogous(3, 6)[2];
        p.tertiary = TonalPalette::fromArgb(fixIfDisliked(tertiary).toArgb());
        p.neutral = TonalPalette::of(hue, chroma / 8.0);
        p.neutralVariant = TonalPalette::of(hue, chroma / 8.0 + 4.0);
        break;
    }
    case SchemeVariant::monochrome:
        p.primary = p.secondary = p.tertiary = p.neutral = p.neutralVariant = TonalPalette::of(hue, 0.0);
        break;
    case SchemeVariant::neutral:
        p.primary = TonalPalette::of(hue, 12.0);
        p.secondary = TonalPalette::of(hue, 8.0);
        p.tertiary = TonalPalette::of(hue, 16.0);
        p.neutral = TonalPalette::of(hue, 2.0);
        p.neutralVariant = TonalPalette::of(hue, 2.0);
        break;
    case SchemeVariant::vibrant: {
        const std::vector<double> hues{0, 41, 61, 101, 131, 181, 251, 301, 360};
        p.primary = TonalPalette::of(hue, 200.0);
        p.secondary = TonalPalette::of(rotatedHue(hue, hues, {18, 15, 10, 12, 15, 18, 15, 12, 12}), 24.0);
        p.tertiary = TonalPalette::of(rotatedHue(hue, hues, {35, 30, 20, 25, 30, 35, 30, 25, 25}), 32.0);
        p.neutral = TonalPalette::of(hue, 10.0);
        p.neutralVariant = TonalPalette::of(hue, 12.0);
        break;
    }
    case SchemeVariant::expressive: {
        const std::vector<double> hues{0, 21, 51, 121, 151, 191, 271, 321, 360};
        p.primary = TonalPalette::of(sanitizeDegrees(hue + 240.0), 40.0);
        p.secondary = TonalPalette::of(rotatedHue(hue, hues, {45, 95, 45, 20, 45, 90, 45, 45, 45}), 24.0);
        p.tertiary = TonalPalette::of(rotatedHue(hue, hues, {120, 120, 20, 45, 20, 15, 20, 120, 120}), 32.0);
        p.neutral = TonalPalette::of(sanitizeDegrees(hue + 15.0), 8.0);
        p.neutralVariant = TonalPalette::of(sanitizeDegrees(hue + 15.0), 12.0);
        break;
    }
    case SchemeVariant::rainbow:
        p.primary = TonalPalette::of(hue, 48.0);
        p.secondary = TonalPalette::of(hue, 16.0);
        p.tertiary = TonalPalette::of(sanitizeDegrees(hue + 60.0), 24.0);
        p.neutral = TonalPalette::of(hue, 0.0);
        p.neutralVariant = TonalPalette::of(hue, 0.0);
        break;
    case SchemeVariant::fruitSalad:
        p.primary = TonalPalette::of(sanitizeDegrees(hue - 50.0), 48.0);
        p.secondary = TonalPalette::of(sanitizeDegrees(hue - 50.0), 36.0);
        p.tertiary = TonalPalette::of(hue, 36.0);
        p.neutral = TonalPalette::of(hue, 10.0);
        p.neutralVariant = TonalPalette::of(hue, 16.0);
        break;
    }
    return p;
}

enum class Role {
    primary, onPrimary, primaryContainer, onPrimaryContainer,
    secondary, onSecondary, secondaryContainer, onSecondaryContainer,
    tertiary, onTertiary, tertiaryContainer, onTertiaryContainer,
    error, onError, errorContainer, onErrorContainer,
    surface, onSurface, surfaceDim, surfaceBright,
    surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest,
    onSurfaceVariant, surfaceVariant, outline, outlineVariant, shadow, scrim,
    inverseSurface, inverseOnSurface, inversePrimary, surfaceTint,
    count
};

enum class PaletteKind { primary, secondary, tertiary, neutral, neutralVariant, error };

// A pair of roles that keep a minimum tone distance, the "nearer" one
// closer to their common background.
struct TonePair {
    Role nearer;
    Role farther;
    double delta;
};

struct RoleRule {
    PaletteKind palette;
    bool isBackground = false;
    std::optional<Role> background;
    double contrast = 1.0; // minimum ratio against the background
    std::optional<TonePair> pair;
};

// Tones are decided role by role: each role has a preferred tone, moved only
// as far as needed to keep its contrast with its background and its distance
// from its partner role.
class SchemeSolver {
public:
    SchemeSolver(const Hct &source, bool dark, SchemeVariant variant)
        : m_source(source), m_dark(dark), m_variant(variant), m_palettes(palettesFor(source, variant))
    {
    }

    quint32 argb(Role role)
    {
        return paletteOf(rule(role).palette).hctAt(tone(role)).toArgb();
    }

private:
    bool fidelity() const { return m_variant == SchemeVariant::fidelity || m_variant == SchemeVariant::content; }
    bool monochrome() const { return m_variant == SchemeVariant::monochrome; }
    double pick(double darkTone, double lightTone) const { return m_dark ? darkTone : lightTone; }
    Role highestSurface() const { return m_dark ? Role::surfaceBright : Role::surfaceDim; }

    const TonalPalette &paletteOf(PaletteKind kind) const
    {
        switch (kind) {
        case PaletteKind::primary: return m_palettes.primary;
        case PaletteKind::secondary: return m_palettes.secondary;
        case PaletteKind::tertiary: return m_palettes.tertiary;
        case PaletteKind::neutral: return m_palettes.neutral;
        case PaletteKind::neutralVariant: return m_palettes.neutralVariant;
        case PaletteKind::error: return m_palettes.error;
        }
        return m_palettes.neutral;
    }

    // Keeps trying lighter (or darker) tones while the palette cannot reach
    // its chroma at the requested tone, stopping once chroma stops rising.
    static double desiredChromaTone(double hue, double chroma, double tone, bool byDecreasingTone)
    {
        double answer = tone;
        Hct closest = Hct::from(hue, chroma, tone);
        if (closest.chroma < chroma) {
            double chromaPeak = closest.chroma;
            while (closest.chroma < chroma) {
                answer += byDecreasingTone ? -1.0 : 1.0;
                const Hct potential = Hct::from(hue, chroma, answer);
                if (chromaPeak > potential.chroma)
                    break;
                if (std::abs(potential.chroma - chroma) < 0.4)
                    break;
                if (std::abs(potential.chroma - chroma) < std::abs(closest.chroma - chroma))
                    closest = potential;
                chromaPeak = std::max(chromaPeak, potential.chroma);
            }
        }
        return answer;
    }

    RoleRule rule(Role role) const
    {
        using P = PaletteKind;
        const Role high = highestSurface();
        switch (role) {
        case Role::primary:
            return {P::primary, true, high, 4.5, TonePair{Role::primaryContainer, Role::primary, 10.0}};
        case Role::onPrimary: return {P::primary, false, Role::primary, 7.0, {}};
        case Role::primaryContainer:
            return {P::primary, true, high, 1.0, TonePair{Role::primaryContainer, Role::primary, 10.0}};
        case Role::onPrimaryContainer: return {P::primary, false, Role::primaryContainer, 4.5, {}};
        case Role::secondary:
            return {P::secondary, true, high, 4.5, TonePair{Role::secondaryContainer, Role::secondary, 10.0}};
        case Role::onSecondary: return {P::secondary, false, Role::secondary, 7.0, {}};
        case Role::secondaryContainer:
            return {P::secondary, true, high, 1.0, TonePair{Role::secondaryContainer, Role::secondary, 10.0}};
        case Role::onSecondaryContainer: return {P::secondary, false, Role::secondaryContainer, 4.5, {}};
        case Role::tertiary:
            return {P::tertiary, true, high, 4.5, TonePair{Role::tertiaryContainer, Role::tertiary, 10.0}};
        case Role::onTertiary: return {P::tertiary, false, Role::tertiary, 7.0, {}};
        case Role::tertiaryContainer:
            return {P::tertiary, true, high, 1.0, TonePair{Role::tertiaryContainer, Role::tertiary, 10.0}};
        case Role::onTertiaryContainer: return {P::tertiary, false, Role::tertiaryContainer, 4.5, {}};
        case Role::error: return {P::error, true, high, 4.5, TonePair{Role::errorContainer, Role::error, 10.0}};
        case Role::onError: return {P::error, false, Role::error, 7.0, {}};
        case Role::errorContainer:
            return {P::error, true, high, 1.0, TonePair{Role::errorContainer, Role::error, 10.0}};
        case Role::onErrorContainer: return {P::error, false, Role::errorContainer, 4.5, {}};
        case Role::surface:
        case Role::surfaceDim:
        case Role::surfaceBright:
        case Role::surfaceContainerLowest:
        case Role::surfaceContainerLow:
        case Role::surfaceContainer:
        case Role::surfaceContainerHigh:
        case Role::surfaceContainerHighest:
            return {P::neutral, true, {}, 1.0, {}};
        case Role::onSurface: return {P::neutral, false, high, 7.0, {}};
        case Role::surfaceVariant: return {P::neutralVariant, true, {}, 1.0, {}};
        case Role::onSurfaceVariant: return {P::neutralVariant, false, high, 4.5, {}};
        case Role::outline: return {P::neutralVariant, false, high, 3.0, {}};
        case Role::outlineVariant: return {P::neutralVariant, false, high, 1.0, {}};
        case Role::shadow:
        case Role::scrim: return {P::neutral, false, {}, 1.0, {}};
        case Role::inverseSurface: return {P::neutral, false, {}, 1.0, {}};
        case Role::inverseOnSurface: return {P::neutral, false, Role::inverseSurface, 7.0, {}};
        case Role::inversePrimary: return {P::primary, false, Role::inverseSurface, 4.5, {}};
        case Role::surfaceTint: return {P::primary, true, {}, 1.0, {}};
        case Role::count: break;
        }
        return {P::neutral, false, {}, 1.0, {}};
    }

    // The tone a role asks for before any contrast adjustment.
    double preferredTone(Role role) const
    {
        switch (role) {
        case Role::primary: return monochrome() ? pick(100, 0) : pick(80, 40);
        case Role::onPrimary: return monochrome() ? pick(10, 90) : pick(20, 100);
        case Role::primaryContainer:
            if (fidelity())
                return m_source.tone;
            return monochrome() ? pick(85, 25) : pick(30, 90);
        case Role::onPrimaryContainer:
            if (fidelity())
                return foregroundTone(preferredTone(Role::primaryContainer), 4.5);
            return monochrome() ? pick(0, 100) : pick(90, 30);
        case Role::secondary: return pick(80, 40);
        case Role::onSecondary: return monochrome() ? pick(10, 100) : pick(20, 100);
        case Role::secondaryContainer:
            if (monochrome())
                return pick(30, 85);
            if (!fidelity())
                return pick(30, 90);
            return desiredChromaTone(m_palettes.secondary.hue(), m_palettes.secondary.chroma(), pick(30, 90), !m_dark);
        case Role::onSecondaryContainer:
            if (monochrome())
                return pick(90, 10);
            if (!fidelity())
                return pick(90, 30);
            return foregroundTone(preferredTone(Role::secondaryContainer), 4.5);
        case Role::tertiary: return monochrome() ? pick(90, 25) : pick(80, 40);
        case Role::onTertiary: return monochrome() ? pick(10, 90) : pick(20, 100);
        case Role::tertiaryContainer:
            if (monochrome())
                return pick(60, 49);
            if (!fidelity())
                return pick(30, 90);
            return fixIfDisliked(m_palettes.tertiary.hctAt(m_source.tone)).tone;
        case Role::onTertiaryContainer:
            if (monochrome())
                return pick(0, 100);
            if (!fidelity())
                return pick(90, 30);
            return foregroundTone(preferredTone(Role::tertiaryContainer), 4.5);
        case Role::error: return pick(80, 40);
        case Role::onError: return pick(20, 100);
        case Role::errorContainer: return pick(30, 90);
        case Role::onErrorContainer: return monochrome() ? pick(90, 10) : pick(90, 30);
        case Role::surface: return pick(6, 98);
        case Role::onSurface: return pick(90, 10);
        case Role::surfaceDim: return pick(6, 87);
        case Role::surfaceBright: return pick(24, 98);
        case Role::surfaceContainerLowest: return pick(4, 100);
        case Role::surfaceContainerLow: return pick(10, 96);
        case Role::surfaceContainer: return pick(12, 94);
        case Role::surfaceContainerHigh: return pick(17, 92);
        case Role::surfaceContainerHighest: return pick(22, 90);
        case Role::onSurfaceVariant: return pick(80, 30);
        case Role::surfaceVariant: return pick(30, 90);
        case Role::outline: return pick(60, 50);
        case Role::outlineVariant: return pick(30, 80);
        case Role::shadow:
        case Role::scrim: return 0;
        case Role::inverseSurface: return pick(90, 20);
        case Role::inverseOnSurface: return pick(20, 95);
        case Role::inversePrimary: return pick(40, 80);
        case Role::surfaceTint: return pick(80, 40);
        case Role::count: break;
        }
        return 0;
    }

    double tone(Role role)
    {
        const auto index = size_t(role);
        if (!m_tones[index])
            m_tones[index] = solveTone(role);
        return *m_tones[index];
    }

    double solveTone(Role role)
    {
        const RoleRule r = rule(role);
        if (r.pair)
            return pairTone(role, r);
        double answer = preferredTone(role);
        if (!r.background)
            return answer;
        const double bgTone = tone(*r.background);
        if (ratioOfTones(bgTone, answer) < r.contrast)
            answer = foregroundTone(bgTone, r.contrast);
        // Tones 50..59 allow neither light nor dark text reliably.
        if (r.isBackground && 50 <= answer && answer < 60)
            answer = ratioOfTones(49, bgTone) >= r.contrast ? 49 : 60;
        return answer;
    }

    double pairTone(Role role, const RoleRule &r)
    {
        const TonePair pair = *r.pair;
        const double bgTone = tone(*r.background);
        const double expansionDir = m_dark ? 1.0 : -1.0;
        const double delta = pair.delta;

        const double nContrast = rule(pair.nearer).contrast;
        const double fContrast = rule(pair.farther).contrast;
        const double nInitial = preferredTone(pair.nearer);
        double nTone = ratioOfTones(bgTone, nInitial) >= nContrast ? nInitial : foregroundTone(bgTone, nContrast);
        const double fInitial = preferredTone(pair.farther);
        double fTone = ratioOfTones(bgTone, fInitial) >= fContrast ? fInitial : foregroundTone(bgTone, fContrast);

        if ((fTone - nTone) * expansionDir < delta) {
            fTone = clampDouble(0, 100, nTone + delta * expansionDir);
            if ((fTone - nTone) * expansionDir < delta)
                nTone = clampDouble(0, 100, fTone - delta * expansionDir);
        }

        // Keep the nearer role out of 50..59, where neither light nor dark
        // text reads well; the farther one is moved with it.
        if (50 <= nTone && nTone < 60) {
            if (expansionDir > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + delta * expansionDir);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            }
        } else if (50 <= fTone && fTone < 60) {
            fTone = expansionDir > 0 ? 60 : 49;
        }
        return role == pair.nearer ? nTone : fTone;
    }

    Hct m_source;
    bool m_dark;
    SchemeVariant m_variant;
    Palettes m_palettes;
    std::array<std::optional<double>, size_t(Role::count)> m_tones{};
};

} // namespace

Hct Hct::fromArgb(quint32 argb)
{
    const Cam16HueChroma cam = cam16FromArgb(argb);
    Hct hct;
    hct.hue = cam.hue;
    hct.chroma = cam.chroma;
    hct.tone = lstarFromArgb(argb);
    hct.m_argb = argb;
    return hct;
}

Hct Hct::from(double hue, double chroma, double tone) { return fromArgb(solveToArgb(hue, chroma, tone)); }

TonalPalette TonalPalette::fromArgb(quint32 argb)
{
    const Hct hct = Hct::fromArgb(argb);
    return of(hct.hue, hct.chroma);
}

TonalPalette TonalPalette::of(double hue, double chroma)
{
    TonalPalette p;
    p.m_hue = hue;
    p.m_chroma = chroma;
    return p;
}

quint32 TonalPalette::tone(int tone) const { return solveToArgb(m_hue, m_chroma, tone); }

Hct TonalPalette::hctAt(double tone) const { return Hct::from(m_hue, m_chroma, tone); }

std::vector<std::pair<QString, quint32>> ColorScheme::roles() const
{
    return {
        {QStringLiteral("primary"), primary},
        {QStringLiteral("onPrimary"), onPrimary},
        {QStringLiteral("primaryContainer"), primaryContainer},
        {QStringLiteral("onPrimaryContainer"), onPrimaryContainer},
        {QStringLiteral("secondary"), secondary},
        {QStringLiteral("onSecondary"), onSecondary},
        {QStringLiteral("secondaryContainer"), secondaryContainer},
        {QStringLiteral("onSecondaryContainer"), onSecondaryContainer},
        {QStringLiteral("tertiary"), tertiary},
        {QStringLiteral("onTertiary"), onTertiary},
        {QStringLiteral("tertiaryContainer"), tertiaryContainer},
        {QStringLiteral("onTertiaryContainer"), onTertiaryContainer},
        {QStringLiteral("error"), error},
        {QStringLiteral("onError"), onError},
        {QStringLiteral("errorContainer"), errorContainer},
        {QStringLiteral("onErrorContainer"), onErrorContainer},
        {QStringLiteral("surface"), surface},
        {QStringLiteral("onSurface"), onSurface},
        {QStringLiteral("surfaceDim"), surfaceDim},
        {QStringLiteral("surfaceBright"), surfaceBright},
        {QStringLiteral("surfaceContainerLowest"), surfaceContainerLowest},
        {QStringLiteral("surfaceContainerLow"), surfaceContainerLow},
        {QStringLiteral("surfaceContainer"), surfaceContainer},
        {QStringLiteral("surfaceContainerHigh"), surfaceContainerHigh},
        {QStringLiteral("surfaceContainerHighest"), surfaceContainerHighest},
        {QStringLiteral("onSurfaceVariant"), onSurfaceVariant},
        {QStringLiteral("surfaceVariant"), surfaceVariant},
        {QStringLiteral("outline"), outline},
        {QStringLiteral("outlineVariant"), outlineVariant},
        {QStringLiteral("shadow"), shadow},
        {QStringLiteral("scrim"), scrim},
        {QStringLiteral("inverseSurface"), inverseSurface},
        {QStringLiteral("inverseOnSurface"), inverseOnSurface},
        {QStringLiteral("inversePrimary"), inversePrimary},
        {QStringLiteral("surfaceTint"), surfaceTint},
    };
}

ColorScheme generateColorScheme(quint32 seedArgb, Brightness brightness, SchemeVariant variant)
{
    SchemeSolver s(Hct::fromArgb(seedArgb), brightness == Brightness::dark, variant);
    ColorScheme c;
    c.primary = s.argb(Role::primary);
    c.onPrimary = s.argb(Role::onPrimary);
    c.primaryContainer = s.argb(Role::primaryContainer);
    c.onPrimaryContainer = s.argb(Role::onPrimaryContainer);
    c.secondary = s.argb(Role::secondary);
    c.onSecondary = s.argb(Role::onSecondary);
    c.secondaryContainer = s.argb(Role::secondaryContainer);
    c.onSecondaryContainer = s.argb(Role::onSecondaryContainer);
    c.tertiary = s.argb(Role::tertiary);
    c.onTertiary = s.argb(Role::onTertiary);
    c.tertiaryContainer = s.argb(Role::tertiaryContainer);
    c.onTertiaryContainer = s.argb(Role::onTertiaryContainer);
    c.error = s.argb(Role::error);
    c.onError = s.argb(Role::onError);
    c.errorContainer = s.argb(Role::errorContainer);
    c.onErrorContainer = s.argb(Role::onErrorContainer);
    c.surface = s.argb(Role::surface);
    c.onSurface = s.argb(Role::onSurface);
    c.surfaceDim = s.argb(Role::surfaceDim);
    c.surfaceBright = s.argb(Role::surfaceBright);
    c.surfaceContainerLowest = s.argb(Role::surfaceContainerLowest);
    c.surfaceContainerLow = s.argb(Role::surfaceContainerLow);
    c.surfaceContainer = s.argb(Role::surfaceContainer);
    c.surfaceContainerHigh = s.argb(Role::surfaceContainerHigh);
    c.surfaceContainerHighest = s.argb(Role::surfaceContainerHighest);
    c.onSurfaceVariant = s.argb(Role::onSurfaceVariant);
    c.surfaceVariant = s.argb(Role::surfaceVariant);
    c.outline = s.argb(Role::outline);
    c.outlineVariant = s.argb(Role::outlineVariant);
    c.shadow = s.argb(Role::shadow);
    c.scrim = s.argb(Role::scrim);
    c.inverseSurface = s.argb(Role::inverseSurface);
    c.inverseOnSurface = s.argb(Role::inverseOnSurface);
    c.inversePrimary = s.argb(Role::inversePrimary);
    c.surfaceTint = s.argb(Role::surfaceTint);
    return c;
}

quint32 harmonize(quint32 designArgb, quint32 sourceArgb)
{
    const Hct from = Hct::fromArgb(designArgb);
    const Hct to = Hct::fromArgb(sourceArgb);
    const double difference = 180.0 - std::abs(std::abs(from.hue - to.hue) - 180.0);
    const double rotation = std::min(difference * 0.5, 15.0);
    const double direction = sanitizeDegrees(to.hue - from.hue) <= 180.0 ? 1.0 : -1.0;
    const quint32 rgb = Hct::from(sanitizeDegrees(from.hue + rotation * direction), from.chroma, from.tone).toArgb();
    return (designArgb & 0xFF000000u) | (rgb & 0x00FFFFFFu);
}

} // namespace qv
