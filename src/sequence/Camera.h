// Camera: the frame-source interface that hands an analysis loop one picture at a time (NetCamera,
// SequenceCamera). A source is used from one thread; Release frees its resources and is called once.
#pragma once

class Camera {
 public:
  // Operations without a name or a use here answer through Operation(number): numbers 0, 3, 7 to 84 and
  // 86 to 93 of the camera interface.
  static constexpr int kOperationCount = 94;

  virtual ~Camera() = default;
  // 1 when a new frame is there (operation 1).
  virtual int HasNewFrame() = 0;
  // The current frame: width x height x bytes-per-pixel bytes owned by the source (operation 2).
  virtual unsigned char* GetFrame() = 0;
  virtual int GetWidth() = 0;          // 4
  virtual int GetHeight() = 0;         // 5
  virtual float GetFrameRate() = 0;    // 6
  virtual void Release() = 0;          // 85
  virtual int Operation(int number) = 0;
};

// The constant result of an operation without effect: -1 for 15 to 20, 23, 24, 27, 28, 31, 33, 44 to 48,
// 60 to 64, 73 to 80, 83 and 84; 0 for the others.
int CameraConstantResult(int number);
