/*
 * Defines the gain-curve and band-saturation tables as piecewise-linear fills of short breakpoint
 * lists. fillLines does the work for both kinds: curve passes a breakpoint's x straight through as
 * an entry index, while saturation scales it by 250 entries per unit of input magnitude.
 * Compile-time checks require every list to start at entry 0 and end at its table's last entry.
 * The arrays at the end are the only names this file gives outside its anonymous namespace.
 */
#include "ZuzTables.h"

#include <array>
#include <cstddef>

// Every table is filled at compile time from its breakpoints by straight lines: an entry at a
// breakpoint is the breakpoint's value rounded to float; an entry j between breakpoints j0 < j < j1
// is y0 + (y1 - y0) * (j - j0) / (j1 - j0), computed in double and rounded once to float.

namespace tonic::zuz::data
{
namespace
{

// A breakpoint: fillLines scales x and rounds it to an entry index, and stores y as that entry's
// value.
struct Point
{
    double x; // curve: entry index; saturation: input magnitude
    // Curve: gain in dB; saturation: output magnitude.
    double y;
};

constexpr int nearestIndex(double position)
{
    // Rounds half up by truncating after adding 0.5, which works for the non-negative positions
    // every list uses; for example 0.116 * 250 gives about 29.0 and lands on entry 29, and 28.5
    // would also give 29.
    return static_cast<int>(position + 0.5);
}

// Breakpoints must ascend in x. Each segment writes its two ends and the entries strictly between,
// and the end of one segment is the start of the next, so that entry is written twice with the
// same value. If two neighbours round to one entry, no interior is written and the later y wins.
// Entries no segment reaches stay 0 from the value initialisation.
template <std::size_t size, std::size_t numPoints>
constexpr std::array<float, size> fillLines(const Point (&points)[numPoints], double entriesPerUnit)
{
    std::array<float, size> table{};
    // Stops one short of the end, since each step reads point p + 1; a single-point list writes
    // nothing.
    for (std::size_t p = 0; p + 1 < numPoints; ++p)
    {
        const int j0 = nearestIndex(points[p].x * entriesPerUnit);
        const int j1 = nearestIndex(points[p + 1].x * entriesPerUnit);
        const double y0 = points[p].y;
        const double y1 = points[p + 1].y;
        table[static_cast<std::size_t>(j0)] = static_cast<float>(y0);
        // Example from pA_low, segment {0, 14.2417} to {31, 14.2163}: entry 10 is 14.2417 - 0.0254
        // * 10 / 31, about 14.2335, rounded to float only after the double arithmetic.
        for (int j = j0 + 1; j < j1; ++j)
            table[static_cast<std::size_t>(j)] = static_cast<float>(
                y0 + (y1 - y0) * static_cast<double>(j - j0) / static_cast<double>(j1 - j0));
        table[static_cast<std::size_t>(j1)] = static_cast<float>(y1);
    }
    return table;
}

template <std::size_t numPoints>
constexpr std::array<float, curveSize> curve(const Point (&points)[numPoints])
{
    // One entry per unit: a curve breakpoint's x is its entry index, so x must run from 0 to
    // curveSize - 1 = 92.
    return fillLines<curveSize>(points, 1.0);
}

// Saturation breakpoints are written as input magnitudes; entry j is for magnitude j / 250.
template <std::size_t numPoints>
constexpr std::array<float, bandSatSize> saturation(const Point (&points)[numPoints])
{
    // The last saturation breakpoint must sit at 16, since 16 * 250 = 4000 is the final entry.
    return fillLines<bandSatSize>(points, 250.0);
}

// ---- gain curves: index: dB --------------------------------------------------------------------

constexpr Point pA_low[] = {{0, 14.2417},  {31, 14.2163}, {41, 14.1594}, {47, 14.0705}, {51, 13.9585},
                            {54, 13.8256}, {57, 13.6279}, {59, 13.4458}, {61, 13.2112}, {63, 12.9117},
                            {64, 12.7334}, {65, 12.534},  {66, 12.3118}, {67, 12.0651}, {68, 11.7925},
                            {69, 11.4927}, {70, 11.1646}, {71, 10.8071}, {72, 10.4195}, {73, 9.4638},
                            {81, 1.5359},  {87, -4.3463}, {91, -8.2101}, {92, -9.1655}};
constexpr Point pA_mid[] = {
    {0, 6.326},    {67, 6.3258}, {68, 6.2946},  {69, 6.1372},  {70, 5.8771},  {71, 5.5254},  {72, 5.092},
    {73, 4.5861},  {74, 4.0159}, {75, 3.3892},  {76, 2.7134},  {77, 1.9953},  {78, 1.2411},  {79, 0.4566},
    {80, -0.3528}, {82, -2.028}, {83, -2.9083}, {86, -5.6797}, {88, -7.4834}, {90, -9.2442}, {92, -10.9553}};
constexpr Point pA_high[] = {{0, 16.627},   {26, 16.6007}, {36, 16.5364}, {41, 16.4559}, {45, 16.3379},
                             {48, 16.1943}, {50, 16.0584}, {52, 15.8782}, {54, 15.6403}, {55, 15.4948},
                             {56, 15.3286}, {57, 15.1394}, {58, 14.9249}, {59, 14.6825}, {60, 14.4099},
                             {61, 14.1048}, {62, 13.7653}, {63, 13.3894}, {64, 12.9758}, {65, 12.5233},
                             {66, 12.0313}, {67, 11.4997}, {68, 10.9287}, {69, 10.3192}, {70, 9.6724},
                             {71, 8.7322},  {81, -1.2049}, {87, -7.1142}, {92, -11.9746}};
constexpr Point pA_master[] = {{0, -0.2256},  {77, -0.2285}, {79, -1.5881}, {81, -3.027},  {83, -4.544},
                               {85, -6.1345}, {87, -7.7922}, {89, -9.5092}, {92, -12.5052}};
// A two-point list fills every entry with the same value, so curveB_low is 8.3942 dB at all 93
// entries; the B mid and high lists work the same way.
constexpr Point pB_low[] = {{0, 8.3942}, {92, 8.3942}};
constexpr Point pB_mid[] = {{0, 10.4287}, {92, 10.4287}};
constexpr Point pB_high[] = {{0, 9.2421}, {92, 9.2421}};
// Flat at -0.2256 dB through entry 72, then one breakpoint per entry up to 89, and a single
// straight line over the last three entries.
constexpr Point pB_master[] = {{0, -0.2256},  {72, -0.2256}, {73, -0.299},  {74, -0.465},  {75, -0.7044},
                               {76, -1.0126}, {77, -1.3855}, {78, -1.819},  {79, -2.3092}, {80, -2.8522},
                               {81, -3.4443}, {82, -4.0816}, {83, -4.7604}, {84, -5.477},  {85, -6.2279},
                               {86, -7.0096}, {87, -7.8191}, {88, -8.6533}, {89, -9.5094}, {92, -12.5043}};
constexpr Point pC_low[] = {{0, 11.8313},  {33, 11.8042}, {43, 11.7442}, {49, 11.6503}, {53, 11.5329},
                            {56, 11.3956}, {59, 11.1956}, {61, 11.0158}, {63, 10.7894}, {65, 10.5079},
                            {67, 10.1628}, {68, 9.9639},  {69, 9.4198},  {74, 4.5255},  {78, 0.6647},
                            {81, -2.1822}, {84, -4.9705}, {86, -6.787},  {88, -8.5614}, {90, -10.2854},
                            {92, -11.9499}};
constexpr Point pC_mid[] = {
    {0, 15.3463},  {62, 15.3343}, {63, 15.2527}, {64, 15.0643}, {65, 14.7873}, {66, 14.432},  {67, 14.0076},
    {68, 13.5232}, {69, 12.9868}, {70, 12.4065}, {71, 11.7895}, {72, 11.1426}, {74, 9.7834},  {77, 7.6575},
    {80, 5.3921},  {82, 3.94},    {84, 2.5367},  {86, 1.1731},  {87, 0.4362},  {91, -3.3843}, {92, -4.3265}};
constexpr Point pC_high[] = {
    {0, 16.5367},  {29, 16.5109}, {39, 16.4481}, {45, 16.3496}, {49, 16.2262}, {52, 16.0811}, {55, 15.8685},
    {57, 15.6762}, {59, 15.4329}, {61, 15.1286}, {63, 14.7536}, {64, 14.5368}, {65, 14.2989}, {66, 14.0254},
    {70, 10.1765}, {73, 7.3423},  {76, 4.5713},  {78, 2.7694},  {80, 1.0126},  {82, -0.6907}, {84, -2.3311},
    {86, -3.8985}, {87, -4.6516}, {88, -5.3828}, {89, -6.0907}, {90, -6.7743}, {91, -7.4325}, {92, -8.0644}};
// Between entries 88 and 92 the line falls by (15.2307 - 11.2398) / 4, about 0.998 dB per entry.
constexpr Point pC_master[] = {{0, -0.2256},  {74, -0.2344}, {75, -0.5044},  {76, -0.9366}, {77, -1.4982},
                               {78, -2.1626}, {79, -2.9081}, {80, -3.7171},  {81, -4.5752}, {82, -5.4708},
                               {83, -6.3948}, {85, -8.3007}, {88, -11.2398}, {92, -15.2307}};
constexpr Point pD_mid[] = {{0, 13.8876},  {62, 13.8876}, {63, 13.8601}, {64, 13.5084}, {65, 13.0123},
                            {66, 12.4014}, {67, 11.6998}, {68, 10.9267}, {69, 10.098},  {70, 9.2262},
                            {71, 8.3215},  {73, 6.4434},  {75, 4.5068},  {92, -12.4932}};
// Four points are enough for a flat run followed by one straight slope: entries 77 to 92 fall
// linearly from -0.2301 to -15.2315 dB, about 1.0001 dB per entry.
constexpr Point pD_master[] = {{0, -0.2189}, {76, -0.2189}, {77, -0.2301}, {92, -15.2315}};

// ---- band saturation: input magnitude: output magnitude ------------------------------------------

constexpr Point sA_low[] = {{0, 0},           {0.116, 0.14495}, {0.208, 0.25919}, {0.332, 0.41104},
                            {0.456, 0.55965}, {0.56, 0.68066},  {0.692, 0.82932}, {0.824, 0.97149},
                            {0.96, 1.11049},  {1.104, 1.24939}, {1.26, 1.38975},  {1.456, 1.5529},
                            {1.636, 1.6887},  {1.816, 1.81184}, {1.872, 1.84998}, {1.936, 1.90178},
                            {2.176, 2.03901}, {2.428, 2.16616}, {2.708, 2.28948}, {3.024, 2.40958},
                            {3.384, 2.52616}, {3.8, 2.63936},   {4.072, 2.70152}, {16, 2.70241}};
// The last two points share 1.51516, so every entry from 4.332 (entry 1083) up to 16 holds that
// value.
constexpr Point sA_high[] = {
    {0, 0},           {0.084, 0.08812}, {0.144, 0.15029}, {0.208, 0.2156},  {0.272, 0.27926},
    {0.344, 0.3488},  {0.416, 0.41531}, {0.488, 0.47871}, {0.564, 0.54194}, {0.676, 0.6297},
    {0.768, 0.6948},  {0.86, 0.75465},  {0.94, 0.80198},  {0.988, 0.82929}, {1.048, 0.86577},
    {1.172, 0.92654}, {1.204, 0.9398},  {1.248, 0.96073}, {1.304, 0.99035}, {1.364, 1.01072},
    {1.388, 1.02448}, {1.416, 1.0506},  {1.44, 1.07409},  {1.468, 1.09168}, {1.492, 1.10074},
    {1.7, 1.16656},   {1.908, 1.22251}, {2.148, 1.27652}, {2.424, 1.32778}, {2.752, 1.37728},
    {3.144, 1.42447}, {3.62, 1.46929},  {4.212, 1.51189}, {4.332, 1.51516}, {16, 1.51516}};
// The segment from 0.076 to 0.768 covers entries 19 to 192 in one straight line; entry 100 is
// 0.07213 + 0.65654 * 81 / 173, about 0.3795.
constexpr Point sA_master[] = {{0, 0},           {0.076, 0.07213}, {0.768, 0.72867}, {0.868, 0.82016},
                               {0.928, 0.87014}, {0.98, 0.90732},  {1.028, 0.93484}, {1.08, 0.95701},
                               {1.14, 0.97435},  {1.216, 0.98771}, {1.324, 0.99749}, {16, 0.9982}};
// Unlike the A lists, the final segment here keeps rising, from 1.0634 at 8.14 to 1.22769 at 16
// (entries 2035 to 4000).
constexpr Point sB_low[] = {
    {0, 0},           {0.08, 0.05437},  {0.14, 0.09474},  {0.204, 0.13708}, {0.268, 0.17843},
    {0.336, 0.22096}, {0.404, 0.26187}, {0.476, 0.3032},  {0.552, 0.34444}, {0.636, 0.38717},
    {0.72, 0.42687},  {0.812, 0.46699}, {0.912, 0.50685}, {1.02, 0.54579},  {1.14, 0.58459},
    {1.272, 0.62247}, {1.42, 0.65978},  {1.584, 0.69575}, {1.772, 0.73126}, {1.992, 0.76656},
    {2.248, 0.801},   {2.548, 0.83447}, {2.908, 0.86734}, {3.344, 0.89951}, {3.88, 0.93118},
    {4.56, 0.96293},  {5.428, 0.99478}, {6.564, 1.02754}, {8.14, 1.0634},   {16, 1.22769}};
constexpr Point sB_mid[] = {{0, 0},           {0.092, 0.08607}, {1.728, 1.61505}, {1.968, 1.83109},
                            {2.12, 1.95607},  {2.244, 2.04427}, {2.364, 2.1139},  {2.488, 2.16871},
                            {2.628, 2.21261}, {2.804, 2.24829}, {3.04, 2.27582},  {3.412, 2.2967},
                            {4.152, 2.3119},  {7.836, 2.33344}, {16, 2.40884}};
constexpr Point sB_high[] = {{0, 0},           {0.176, 0.13848}, {0.392, 0.30746}, {0.624, 0.4866},
                             {0.86, 0.66485},  {1.1, 0.8409},    {1.344, 1.01334}, {1.604, 1.18899},
                             {1.88, 1.36555},  {2.164, 1.5362},  {2.472, 1.70856}, {2.796, 1.87592},
                             {3.148, 2.04237}, {3.532, 2.20695}, {3.952, 2.36858}, {4.416, 2.52738},
                             {4.932, 2.68291}, {5.516, 2.83635}, {6.18, 2.98673},  {6.944, 3.13427},
                             {7.836, 3.27945}, {16, 4.47736}};
constexpr Point sB_master[] = {{0, 0},           {0.076, 0.07163}, {0.704, 0.66322}, {0.82, 0.76921},
                               {0.892, 0.83005}, {0.952, 0.8748},  {1.004, 0.90744}, {1.06, 0.93548},
                               {1.12, 0.95791},  {1.192, 0.97658}, {1.284, 0.9916},  {1.348, 0.99697},
                               {16, 0.997}};
// The only saturation list for mode C, used by its low stage; the other C stages carry no table.
constexpr Point sC_low[] = {{0, 0},           {0.088, 0.1112},  {0.144, 0.18173}, {0.24, 0.30003},
                            {0.328, 0.40662}, {0.392, 0.48233}, {0.52, 0.62654},  {0.616, 0.72991},
                            {0.716, 0.83189}, {0.828, 0.93991}, {0.944, 1.04398}, {1.056, 1.13671},
                            {1.188, 1.24031}, {1.288, 1.33916}, {1.324, 1.36891}, {1.484, 1.46728},
                            {1.656, 1.56111}, {1.848, 1.65304}, {2.064, 1.74277}, {2.308, 1.82964},
                            {2.588, 1.91395}, {2.912, 1.99531}, {3.292, 2.07367}, {3.744, 2.1489},
                            {4.256, 2.21655}, {16, 2.21774}};

// Every list must run from the first entry to the last: its first and last points land on them.
template <std::size_t numPoints>
constexpr bool spansCurve(const Point (&points)[numPoints])
{
    // Checks only the two ends. Together with ascending order, this is what makes fillLines reach
    // every entry. An end left short would leave entries at 0, for example 0 dB in the last curve
    // entries that curveGainDb reads at the top.
    return nearestIndex(points[0].x) == 0 && nearestIndex(points[numPoints - 1].x) == curveSize - 1;
}
template <std::size_t numPoints>
constexpr bool spansSaturation(const Point (&points)[numPoints])
{
    // The same rule scaled by 250: the first x must round to entry 0 and the last to 4000, which
    // in practice means 0 and 16.
    return nearestIndex(points[0].x * 250.0) == 0 &&
           nearestIndex(points[numPoints - 1].x * 250.0) == bandSatSize - 1;
}
// Failing any of these stops compilation, so a mistyped end breakpoint never reaches a table.
static_assert(spansCurve(pA_low) && spansCurve(pA_mid) && spansCurve(pA_high) && spansCurve(pA_master));
static_assert(spansCurve(pB_low) && spansCurve(pB_mid) && spansCurve(pB_high) && spansCurve(pB_master));
static_assert(spansCurve(pC_low) && spansCurve(pC_mid) && spansCurve(pC_high) && spansCurve(pC_master));
static_assert(spansCurve(pD_mid) && spansCurve(pD_master));
static_assert(spansSaturation(sA_low) && spansSaturation(sA_high) && spansSaturation(sA_master));
static_assert(spansSaturation(sB_low) && spansSaturation(sB_mid) && spansSaturation(sB_high));
static_assert(spansSaturation(sB_master) && spansSaturation(sC_low));

} // namespace

// Constant-initialised from the breakpoint lists above: no table is computed at run time.
const std::array<float, curveSize> curveA_low = curve(pA_low);
const std::array<float, curveSize> curveA_mid = curve(pA_mid);
const std::array<float, curveSize> curveA_high = curve(pA_high);
const std::array<float, curveSize> curveA_master = curve(pA_master);
const std::array<float, curveSize> curveB_low = curve(pB_low);
const std::array<float, curveSize> curveB_mid = curve(pB_mid);
const std::array<float, curveSize> curveB_high = curve(pB_high);
const std::array<float, curveSize> curveB_master = curve(pB_master);
const std::array<float, curveSize> curveC_low = curve(pC_low);
const std::array<float, curveSize> curveC_mid = curve(pC_mid);
const std::array<float, curveSize> curveC_high = curve(pC_high);
const std::array<float, curveSize> curveC_master = curve(pC_master);
// Mode D has only mid and master curves, because its low and high stages are kind 3 with no curve.
const std::array<float, curveSize> curveD_mid = curve(pD_mid);
const std::array<float, curveSize> curveD_master = curve(pD_master);

// Only eight saturation tables exist; stages without one, such as mode A's mid stage, get a null
// pointer instead.
const std::array<float, bandSatSize> bandSatA_low = saturation(sA_low);
const std::array<float, bandSatSize> bandSatA_high = saturation(sA_high);
const std::array<float, bandSatSize> bandSatA_master = saturation(sA_master);
const std::array<float, bandSatSize> bandSatB_low = saturation(sB_low);
const std::array<float, bandSatSize> bandSatB_mid = saturation(sB_mid);
const std::array<float, bandSatSize> bandSatB_high = saturation(sB_high);
const std::array<float, bandSatSize> bandSatB_master = saturation(sB_master);
const std::array<float, bandSatSize> bandSatC_low = saturation(sC_low);

} // namespace tonic::zuz::data
