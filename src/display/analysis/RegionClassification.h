#pragma once

// The class of a screen rectangle.
enum RegionClassification : int {
    RegionBlank = 0,    // uniform or near-uniform
    RegionText = 1,     // few colours with sharp edges
    RegionImage = 2,    // many colours or soft transitions
    RegionNoClass = 3,  // the session was gone
};
