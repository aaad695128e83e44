// recording_text_gl.cpp: the GL entry points the font library's texture font calls, beyond
// those of the graphics layer's recording stand-in, so text can be drawn without a GL context:
// glyph quads are counted as glBegin calls and the text colour recorded.
#include <GL/gl.h>

#include <string>

#include "graphics/recording_gl.h"

extern "C" {

void glGetIntegerv(GLenum pname, GLint* params) {
  *params = pname == GL_MAX_TEXTURE_SIZE ? 1024 : 0;
}
void glGetFloatv(GLenum, GLfloat* params) { *params = 0; }
// Glyph textures are as large as the stand-in's largest texture.
void glGetTexLevelParameteriv(GLenum, GLint, GLenum pname, GLint* params) {
  *params = pname == GL_TEXTURE_WIDTH || pname == GL_TEXTURE_HEIGHT ? 1024 : 0;
}
void glBegin(GLenum) { gl_calls.push_back("glBegin"); }
void glEnd() {}
void glTexCoord2f(GLfloat, GLfloat) {}
void glVertex2f(GLfloat, GLfloat) {}
void glVertex3f(GLfloat, GLfloat, GLfloat) {}
void glNormal3f(GLfloat, GLfloat, GLfloat) {}
void glPushAttrib(GLbitfield) {}
void glPopAttrib() {}
void glPushClientAttrib(GLbitfield) {}
void glPopClientAttrib() {}
void glPixelStorei(GLenum, GLint) {}
void glPixelTransferf(GLenum, GLfloat) {}
void glTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                     const GLvoid*) {}
void glTexEnvi(GLenum, GLenum, GLint) {}
void glBlendFunc(GLenum, GLenum) {}
void glHint(GLenum, GLenum) {}
void glColor4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) {
  gl_calls.push_back("glColor4ub(" + std::to_string(r) + ", " + std::to_string(g) + ", " +
                     std::to_string(b) + ", " + std::to_string(a) + ")");
}

}  // extern "C"
