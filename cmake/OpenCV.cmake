# Debian's OpenCV core and imgproc packages ship no CMake config, so the two
# libraries are found by name and offered as one target, kelmiro_opencv.
if(NOT TARGET kelmiro_opencv)
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  find_library(OPENCV_CORE_LIBRARY opencv_core REQUIRED)
  find_library(OPENCV_IMGPROC_LIBRARY opencv_imgproc REQUIRED)
  add_library(kelmiro_opencv INTERFACE IMPORTED GLOBAL)
  target_include_directories(kelmiro_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(kelmiro_opencv INTERFACE ${OPENCV_IMGPROC_LIBRARY} ${OPENCV_CORE_LIBRARY})
endif()
